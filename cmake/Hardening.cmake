# Every target is built the way Debian's hardening flags build a package: the
# stack protector on functions with arrays or address-taken locals, glibc's
# checked variants of the string, memory and I/O calls where sizes are known
# at compile time, stack probes so a large frame cannot jump the guard page,
# control-flow protection (indirect branch tracking and the shadow stack) on
# x86, and a relocation table made read-only once every symbol is bound at
# start-up. (The control-flow protection note reaches a program only when
# every object linked in has it; Debian 12's C runtime start files do not, so
# there only our own objects carry it. tests/hardening checks both.)
#
# Not under the sanitizers or the fuzz build: ASan and TSan intercept the very
# calls that _FORTIFY_SOURCE redirects to their checked forms, and they bring
# checks of their own that make the rest redundant there.
#
# _FORTIFY_SOURCE does nothing without optimisation (glibc warns, and warnings
# are errors), so it is set for the optimised build types only. A toolchain may
# predefine it: it is undefined first so that the level is always ours.
if(SUNDERVALE_SANITIZE OR SUNDERVALE_TSAN OR SUNDERVALE_FUZZ)
  set(SUNDERVALE_HARDENED OFF)
else()
  set(SUNDERVALE_HARDENED ON)
  add_compile_options(-fstack-protector-strong -fstack-clash-protection
                      "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i[3-6]86)$")
    add_compile_options(-fcf-protection)
  endif()
  add_link_options(-Wl,-z,relro,-z,now)
endif()
