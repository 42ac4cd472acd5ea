#pragma once
#include <exception>
#include <string>

namespace jelvan {

// The one exception type of the library: where it was raised and why.
class JpcException : public std::exception {
public:
    JpcException(const char* sourceFile, int line, const char* text);
    JpcException(std::string sourceFile, int line, std::string text);
    ~JpcException() override;

    const char* what() const noexcept override;
    const std::string& sourceFile() const { return mFile; }
    int line() const { return mLine; }

private:
    std::string mFile;
    int mLine;
    std::string mText;
};

}  // namespace jelvan
