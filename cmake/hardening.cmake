# Release builds get the protections Debian's build flags give every package: fortified libc
# calls, stack protector and clash protection, control-flow protection where the compiler has
# it, checked standard containers, a position-independent executable, read-only relocations
# with immediate binding. Debug, sanitized and fuzzing trees are left as they are: fortification
# needs optimisation, and the sanitizers bring their own checks. MIXER_HARDEN=OFF builds a
# Release tree without them, to measure what they cost.
#
# Fortification is at level 3: at level 2 the compiler proves every call of the program safe
# from sizes known when compiling, so not one call is checked; level 3 also checks the calls
# whose buffer sizes it knows only at run time.
include(CheckCXXCompilerFlag)
include(CheckPIESupported)

# Libraries that no symbol of the program needs are not recorded as dependencies.
add_link_options(LINKER:--as-needed)

option(MIXER_HARDEN "Harden Release builds as Debian packages are" ON)
if(MIXER_HARDEN AND CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT MIXER_SANITIZE AND NOT MIXER_FUZZ)
  set(MIXER_HARDENED ON)
  add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3 -D_GLIBCXX_ASSERTIONS
                      -fstack-protector-strong)
  foreach(flag -fstack-clash-protection -fcf-protection)
    string(MAKE_C_IDENTIFIER "MIXER_HAS${flag}" has_flag)
    check_cxx_compiler_flag(${flag} ${has_flag})
    if(${has_flag})
      add_compile_options(${flag})
    endif()
  endforeach()
  check_pie_supported()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  add_link_options(LINKER:-z,relro LINKER:-z,now)
else()
  set(MIXER_HARDENED OFF)
endif()

# The compiler's version stamp (.comment) is of no use in an installed binary; Debian's strip
# removes it, and so does a hardened build after linking.
find_program(MIXER_OBJCOPY NAMES objcopy ${CMAKE_OBJCOPY})
function(mixer_release_executable target)
  if(MIXER_HARDENED AND MIXER_OBJCOPY)
    add_custom_command(TARGET ${target} POST_BUILD
                       COMMAND ${MIXER_OBJCOPY} --remove-section=.comment $<TARGET_FILE:${target}>
                       VERBATIM)
  endif()
endfunction()
