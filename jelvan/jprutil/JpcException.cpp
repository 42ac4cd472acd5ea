/*
 * Stores where and why an error was raised, and returns the reason from what().
 */
#include "JpcException.h"

#include <utility>

namespace jelvan {

// Null pointers become empty strings, because building a std::string from null is undefined.
JpcException::JpcException(const char* sourceFile, int line, const char* text)
    : mFile(sourceFile ? sourceFile : ""), mLine(line), mText(text ? text : "") {}

JpcException::JpcException(std::string sourceFile, int line, std::string text)
    : mFile(std::move(sourceFile)), mLine(line), mText(std::move(text)) {}

JpcException::~JpcException() = default;

const char* JpcException::what() const noexcept { return mText.c_str(); }

}  // namespace jelvan
