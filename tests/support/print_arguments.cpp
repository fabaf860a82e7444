// A program of the unit tests, built for Windows, that prints the arguments
// that a run gets, after the program's name: each as the bytes of its name,
// in hexadecimal, one argument a line.
#include <cstdio>

#include "platform/arguments.h"

int main(int argc, char* argv[])
{
    platform::Arguments arguments(argc, argv);
    for (int i = 1; i < arguments.count(); ++i) {
        for (char const* byte = arguments.vector()[i]; *byte != '\0'; ++byte)
            std::printf("%02x", static_cast<unsigned>(static_cast<unsigned char>(*byte)));
        std::printf("\n");
    }
    return 0;
}
