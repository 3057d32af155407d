# Cross-compiles for Windows x86-64 with Debian's mingw-w64 (g++-mingw-w64-x86-64-posix).
#
# The posix-threads variant of the compilers is used so that std::thread and std::mutex work.
# Executables are linked statically (libgcc, libstdc++, winpthread), so each .exe runs on
# Windows as a single file beside the system's own DLLs.
#
# Libraries built for Windows (libcrypto, GoogleTest) are found through CMAKE_PREFIX_PATH or
# OPENSSL_ROOT_DIR: their prefixes join the search roots below.
#
# Tests run through CMAKE_CROSSCOMPILING_EMULATOR (for example wine) when it is set; test
# discovery is then done when ctest runs, not at build time.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TOLVANEER_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TOLVANEER_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOLVANEER_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TOLVANEER_MINGW_TRIPLET}-windres)

# Headers and libraries come from the mingw-w64 sysroot and from the prefixes of our own
# Windows builds, never from the build machine; programs (compilers, tools) from the machine.
set(CMAKE_FIND_ROOT_PATH /usr/${TOLVANEER_MINGW_TRIPLET} ${CMAKE_PREFIX_PATH} ${OPENSSL_ROOT_DIR})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained executable: no libgcc, libstdc++ or winpthread DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# A static libcrypto is what we build for Windows; FindOpenSSL then adds its system libraries.
if(NOT DEFINED OPENSSL_USE_STATIC_LIBS)
  set(OPENSSL_USE_STATIC_LIBS TRUE)
endif()

# The tests cannot run on the build machine without an emulator: list them when ctest runs.
if(NOT DEFINED CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE)
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
endif()
