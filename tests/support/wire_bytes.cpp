// Hand-written wire bytes and raw sends.
#include "wire_bytes.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace orvex::test {

// The low byte comes first: 0x01020304 appends the bytes 04 03 02 01.
RawBytes& RawBytes::word(uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        mBytes.push_back(static_cast<char>(value >> shift));
    return *this;
}

RawBytes& RawBytes::words(std::initializer_list<uint32_t> values) {
    for (uint32_t value : values)
        word(value);
    return *this;
}

RawBytes& RawBytes::units(std::initializer_list<uint16_t> values) {
    for (uint16_t value : values) {
        // Each unit is written low byte then high byte, and nothing pads the total to a multiple
        // of 4.
        mBytes.push_back(static_cast<char>(value));
        mBytes.push_back(static_cast<char>(value >> 8));
    }
    return *this;
}

RawBytes& RawBytes::byte(uint8_t value) {
    mBytes.push_back(static_cast<char>(value));
    return *this;
}

std::string headerBytes(uint32_t kind, uint32_t code, uint32_t callId, uint32_t dataSize,
                        uint32_t fdCount, uint32_t flags) {
    // The wire order puts flags third, between code and callId, which is not the parameter order.
    // Six words make the 24 bytes.
    return RawBytes().words({kind, code, flags, callId, dataSize, fdCount}).str();
}

std::string parcelBytes(const platform::Parcel& parcel) {
    return std::string(reinterpret_cast<const char*>(parcel.data()), parcel.dataSize());
}

bool sendRaw(int fd, const std::string& bytes, const std::vector<int>& fds) {
    size_t sent = 0;
    // sendmsg may write fewer bytes than asked, so this loops until everything is out. The second
    // condition lets an empty payload go out once, so fds can travel with no bytes.
    while (sent < bytes.size() || (bytes.empty() && sent == 0)) {
        iovec part{const_cast<char*>(bytes.data()) + sent, bytes.size() - sent};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        std::vector<uint8_t> control;
        // The fds are attached only to the first sendmsg, so they ride with the first byte and are
        // not repeated on later partial sends.
        if (sent == 0 && !fds.empty()) {
            control.resize(CMSG_SPACE(sizeof(int) * fds.size()));
            message.msg_control = control.data();
            message.msg_controllen = control.size();
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
            std::memcpy(CMSG_DATA(header), fds.data(), sizeof(int) * fds.size());
        }
        // With MSG_NOSIGNAL, a closed peer gives an error return instead of a SIGPIPE that would
        // end the test process.
        ssize_t n = sendmsg(fd, &message, MSG_NOSIGNAL);
        // An interrupted send is retried. The message is rebuilt, and because sent is still 0 the
        // fds go again with it.
        if (n < 0 && errno == EINTR)
            continue;
        // An empty payload gets a single attempt, and any non-negative result counts as success.
        if (bytes.empty())
            return n >= 0;
        // Zero bytes written for a non-empty payload counts as failure, which also keeps the loop
        // from spinning.
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool sendInChunks(int fd, const std::string& bytes, size_t chunk) {
    // For example, 10 bytes with a chunk of 4 give sends of 4, 4 and 2 bytes, each with no fds.
    // Empty bytes send nothing and return true.
    for (size_t at = 0; at < bytes.size(); at += chunk) {
        if (!sendRaw(fd, bytes.substr(at, chunk)))
            return false;
    }
    return true;
}

}  // namespace orvex::test
