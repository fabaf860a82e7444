// The run's arguments as the class library takes names: the bytes the system
// gives on POSIX; on Windows UTF-8 from the wide command line, so that no
// name reaches the run through the ANSI code page.
#pragma once

#include <string>
#include <vector>

namespace platform {

class Arguments {
public:
    // Takes main's own count and vector, which Windows replaces by its wide
    // command line. Throws std::bad_alloc when memory runs out.
    Arguments(int argc, char* argv[]);

    int count() const { return static_cast<int>(m_texts.size()); }

    // The arguments as main's vector has them, ended by a null pointer; they
    // live as long as this object.
    char** vector() { return m_vector.data(); }

private:
    std::vector<std::string> m_texts;
    std::vector<char*> m_vector;
};

}  // namespace platform
