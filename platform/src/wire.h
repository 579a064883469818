// The transport in one include: the framing (wire_format.h), reading messages
// (message_reader.h) and writing them (message_writer.h).
#pragma once

#include "message_reader.h"
#include "message_writer.h"
#include "wire_format.h"
