// The floor for start-up and memory: a program that says it is ready and waits, hardened and
// linked as the package is, so that what it costs is loading the package's run-time libraries.
#include <libserialport.h>
#include <modbus.h>
#include <unistd.h>

#include <exception>

int main() {
    // One symbol of each library is referenced and none is called: --as-needed keeps a library
    // only for a symbol the program uses, and the program runs no code of the device libraries
    // at a start without a device either. The C++ library brings libm and libgcc_s along, so the
    // same objects are loaded as for the program.
    void (*volatile cxxLibrary)() noexcept = &std::terminate;
    const char* (*volatile modbusLibrary)(int) = &modbus_strerror;
    char* (*volatile serialLibrary)(const sp_port*) = &sp_get_port_name;
    static_cast<void>(cxxLibrary);
    static_cast<void>(modbusLibrary);
    static_cast<void>(serialLibrary);

    static constexpr char Ready[] = "ready\n";
    if (::write(STDOUT_FILENO, Ready, sizeof Ready - 1) < 0) return 1;
    // Until a line or the end of input, as the waiting programs beside it.
    char line[256];
    return ::read(STDIN_FILENO, line, sizeof line) < 0 ? 1 : 0;
}
