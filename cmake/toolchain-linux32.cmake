# 32-bit x86 Linux code with the native g++ (-m32, Debian's multilib) run under qemu-i386:
# the reporter's processor-dependent paths (detours, stack walks) on real 32-bit code.
# Only the framework and the reporter's pure parts are built (ALTROVO_LINUX32).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
find_program(ALTROVO_QEMU_I386 qemu-i386 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ALTROVO_QEMU_I386})
