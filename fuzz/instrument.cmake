# Compiler settings of the fuzz build (DORVEL_FUZZ=ON): every unit is built
# with libFuzzer's coverage hooks and AddressSanitizer + UBSan, so a finding
# anywhere below a target counts.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "DORVEL_FUZZ needs clang (configure with CC=clang-16 CXX=clang++-16)")
endif()
if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
  # libstdc++ 12 defines std::expected only for compilers that have
  # conditionally trivial special members (P0848); clang has them from 16.
  message(FATAL_ERROR "DORVEL_FUZZ needs clang 16 or later: clang ${CMAKE_CXX_COMPILER_VERSION} "
    "cannot compile libstdc++'s <expected>")
endif()
if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
  # libstdc++ tests for P0848 through __cpp_concepts >= 202002, which clang
  # raises only from 19 on although 16 implements it. Say so explicitly.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L>
                      $<$<COMPILE_LANGUAGE:CXX>:-Wno-macro-redefined>)
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                    -fno-omit-frame-pointer -g)
add_link_options(-fsanitize=address,undefined)
