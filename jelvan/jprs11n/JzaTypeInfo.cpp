#include "JzaTypeInfo.h"

#include <cxxabi.h>

#include <cstdlib>

#include "JzaArchBinary.h"

namespace jelvan {

std::string_view jzaRttiName(const std::type_info& type) {
    const char* name = type.name();
    // The platform marks names of types local to one unit with a leading '*'.
    if (*name == '*') ++name;
    return std::string_view(name);
}

std::string jzaReadableName(const std::type_info& type) {
    int status = 0;
    char* text = abi::__cxa_demangle(jzaRttiName(type).data(), nullptr, nullptr, &status);
    std::string result = (status == 0 && text) ? std::string(text) : std::string(jzaRttiName(type));
    std::free(text);
    return result;
}

bool jzaUpcast(const std::type_info& target, const std::type_info& source, void*& obj) {
    if (target == source) return true;
#if defined(__GLIBCXX__)
    // The run-time's own catch matching: it answers whether an object of class
    // `source` can be caught as a `target` (an unambiguous public base, at any
    // depth and offset) and moves the address to that part, without throwing.
    void* adjusted = obj;
    if (target.__do_catch(&source, &adjusted, 1)) {
        obj = adjusted;
        return true;
    }
    return false;
#else
    // Elsewhere only the exact class is accepted.
    return false;
#endif
}

void jzaRefuseUnexpectedClass(std::uint64_t id, const std::type_info& expected, const char* sourceFile, int line) {
    jpr_invariant_failed("nA(isExpectedClass)",
                         JprFmt("class of type id 0x%X is not a %s", id, jzaReadableName(expected)), sourceFile,
                         line);
}

}  // namespace jelvan
