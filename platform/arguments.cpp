/*
 * Keeps the run's arguments as strings and builds a null-ended vector of pointers into them, as
 * main's own vector is.
 */
#include "platform/arguments.h"

#include "platform/os.h"

namespace platform {

Arguments::Arguments(int argc, char* argv[])
    : m_texts(os::arguments(argc, argv))
{
    m_vector.reserve(m_texts.size() + 1);
    // These pointers stay valid because m_texts is never changed once the constructor has filled
    // it.
    for (std::string& text : m_texts)
        m_vector.push_back(text.data());
    m_vector.push_back(nullptr);
}

}  // namespace platform
