// Test helper: writes the argument vector it was started with, each element
// followed by a NUL byte, to the file named by QBX_ARGV_DUMP_FILE.
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    const char* out = std::getenv("QBX_ARGV_DUMP_FILE");
    if (!out || !*out) return 2;
    std::FILE* f = std::fopen(out, "wb");
    if (!f) return 3;
    for (int i = 0; i < argc; ++i) std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, f);
    return std::fclose(f) == 0 ? 0 : 4;
}
