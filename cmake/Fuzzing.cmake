# Compiler settings for clang, and the fuzz build.
#
# asio 1.22 enables co_await under clang only with <experimental/coroutine>,
# which libstdc++ does not have; clang 14 compiles the standard <coroutine>.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_definitions(ASIO_HAS_CO_AWAIT=1 ASIO_HAS_STD_COROUTINE=1)
endif()

# The fuzz build compiles every library, not only the fuzz targets, with the
# fuzzer's coverage, AddressSanitizer and UndefinedBehaviorSanitizer: libFuzzer
# then sees the branches of the code under test and the sanitizers check it.
# UBSan's "function" check (the type of indirect calls) stays off: clang 14
# cannot assemble it into coroutine code ("Cannot represent a difference
# across sections"), and the session, the USB client and the capture flows
# are coroutines. Every other UBSan check is on everywhere.
option(SUNDERVALE_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
if(SUNDERVALE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "SUNDERVALE_FUZZ needs clang (CC=clang-14 CXX=clang++-14)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function
                      -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
