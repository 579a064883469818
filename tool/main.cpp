// The orvex executable: hands the process's arguments to the driver.
#include "driver.h"

int main(int argc, char** argv) {
    return orvex::runDriver(argc, argv);
}
