# Hardened build: the compiler and linker protections that hardened distributions build with,
# added to every target of the project. Included once from the top-level CMakeLists.txt, after
# the build options; -DTOLVANEER_HARDENING=OFF builds without them.
#
#   GCC/Clang, ELF (Linux):  -fstack-protector-strong; -D_FORTIFY_SOURCE=2 in optimised builds;
#                            position-independent executables; -z relro -z now (full RELRO,
#                            every symbol bound at start-up); -z noexecstack.
#   mingw-w64 (Windows):     -fstack-protector-strong (at the link too, which brings in the
#                            stack protector's runtime statically); --dynamicbase, --nxcompat,
#                            --high-entropy-va.
#   MSVC:                    /GS; /guard:cf (compile and link); /DYNAMICBASE, /NXCOMPAT.
#
# tests/check_hardening.sh (the ctest test hardening_check) and scripts/windows/build-and-test.sh
# check that the programs carry these protections.
#
# Sets TOLVANEER_FORTIFIED for the checks: a generator expression that is 1 in the
# configurations built with _FORTIFY_SOURCE (from here, or already from the compiler or
# CMAKE_CXX_FLAGS) and 0 in the others; or plain 0 when no configuration is.

option(TOLVANEER_HARDENING
       "Build with stack protector, _FORTIFY_SOURCE, PIE, full RELRO and non-executable stack"
       ON)
set(TOLVANEER_FORTIFIED 0)
if(NOT TOLVANEER_HARDENING)
  return()
endif()

if(MSVC)
  # /GS is the compiler's default; named here, it also wins over a /GS- in CMAKE_CXX_FLAGS.
  # Control Flow Guard needs both the compile and the link flag.
  add_compile_options(/GS /guard:cf)
  add_link_options(/guard:cf /DYNAMICBASE /NXCOMPAT)
  return()
endif()

if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  message(WARNING "TOLVANEER_HARDENING: no hardening flags known for ${CMAKE_CXX_COMPILER_ID}")
  return()
endif()

add_compile_options(-fstack-protector-strong)

if(WIN32)
  # mingw-w64: the stack protector's runtime (__stack_chk_fail, __stack_chk_guard) comes from
  # libssp, which GCC adds only when the flag is also on the link line; the toolchain links
  # statically, so it ends up inside each .exe. ASLR with 64-bit addresses and DEP.
  add_link_options(-fstack-protector-strong -Wl,--dynamicbase -Wl,--nxcompat)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    add_link_options(-Wl,--high-entropy-va)
  endif()
  return()
endif()

if(APPLE)
  # Mach-O executables are position independent by default and the ELF options below do not
  # apply.
  return()
endif()

# Position-independent executables: -fPIE on every object and -pie at the link. The project's
# libraries are static and end up only in executables, so they get -fPIE as well (CMake's
# POSITION_INDEPENDENT_CODE would give them -fPIC, which also makes their global functions
# interposable and keeps the compiler from inlining them).
add_compile_options(-fPIE)
add_link_options(-pie)

# Full RELRO: the relocation tables and the GOT become read-only once the loader has bound every
# symbol at start-up. No executable stack.
add_link_options(-Wl,-z,relro,-z,now -Wl,-z,noexecstack)

# _FORTIFY_SOURCE needs optimisation (glibc warns without it, which -Werror turns into an
# error), so only the optimised configurations (Release, RelWithDebInfo, MinSizeRel) get it.
# It is also left out of sanitizer builds: the fortified __*_chk variants are glibc's own and
# bypass AddressSanitizer's interceptors of memcpy and the like, so they would hide errors from
# it. A compiler or CMAKE_CXX_FLAGS that already defines _FORTIFY_SOURCE is left as it is (no
# redefinition, and no lower level than the toolchain's).
set(tolvaneer_optimised "$<OR:$<CONFIG:Release>,$<CONFIG:RelWithDebInfo>,$<CONFIG:MinSizeRel>>")
set(tolvaneer_sanitized OFF)
if(TOLVANEER_FUZZ OR CMAKE_CXX_FLAGS MATCHES "-fsanitize=" OR CMAKE_C_FLAGS MATCHES "-fsanitize=")
  set(tolvaneer_sanitized ON)
endif()
if(NOT tolvaneer_sanitized)
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS "-O2")
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles(
    "#ifdef _FORTIFY_SOURCE
    #error _FORTIFY_SOURCE is already defined
    #endif
    int main() { return 0; }"
    TOLVANEER_FORTIFY_NOT_PREDEFINED)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_QUIET)
  if(TOLVANEER_FORTIFY_NOT_PREDEFINED)
    add_compile_definitions($<${tolvaneer_optimised}:_FORTIFY_SOURCE=2>)
  endif()
  set(TOLVANEER_FORTIFIED ${tolvaneer_optimised})
endif()
unset(tolvaneer_sanitized)
unset(tolvaneer_optimised)
