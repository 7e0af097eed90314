# libFuzzer targets, built only with -DCORVANE_FUZZ=ON and clang. Each target
# compiles the sources it exercises itself, with the fuzzer's coverage and
# the address and undefined-behaviour sanitizers; scripts/fuzz.sh runs them.
if(CORVANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "CORVANE_FUZZ needs clang: configure with CXX=clang++")
  endif()
  set(corvane_fuzz_flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)

  add_executable(fuzz_zip
    ${CMAKE_CURRENT_SOURCE_DIR}/io/xmlzip/fuzz_zip.cpp
    ${PROJECT_SOURCE_DIR}/src/io/xmlzip/zip.cpp
    ${PROJECT_SOURCE_DIR}/src/base/unicode.cpp
    ${PROJECT_SOURCE_DIR}/src/base/check.cpp)
  target_include_directories(fuzz_zip PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(fuzz_zip PRIVATE ${corvane_fuzz_flags} -g -O1)
  target_link_options(fuzz_zip PRIVATE ${corvane_fuzz_flags})
  target_link_libraries(fuzz_zip PRIVATE ZLIB::ZLIB ICU::uc)

  add_executable(fuzz_xml
    ${CMAKE_CURRENT_SOURCE_DIR}/io/xmlzip/fuzz_xml.cpp
    ${PROJECT_SOURCE_DIR}/src/io/xmlzip/xml.cpp
    ${PROJECT_SOURCE_DIR}/src/io/xmlzip/logical.cpp
    ${PROJECT_SOURCE_DIR}/src/document/handler.cpp
    ${PROJECT_SOURCE_DIR}/src/base/wipe.cpp
    ${PROJECT_SOURCE_DIR}/src/base/unicode.cpp
    ${PROJECT_SOURCE_DIR}/src/base/check.cpp)
  target_include_directories(fuzz_xml PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(fuzz_xml PRIVATE ${corvane_fuzz_flags} -g -O1)
  target_link_options(fuzz_xml PRIVATE ${corvane_fuzz_flags})
  target_link_libraries(fuzz_xml PRIVATE ICU::uc)

  # The request reader, the text decoder and open_document, linked against
  # the instrumented libraries.
  foreach(target_dir_lib fuzz_request:host:corvane_host_lib fuzz_text:io/text:corvane_io_text
                         fuzz_documents:ops:corvane_ops)
    string(REPLACE ":" ";" parts ${target_dir_lib})
    list(GET parts 0 target)
    list(GET parts 1 dir)
    list(GET parts 2 lib)
    add_executable(${target} ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${target}.cpp)
    target_compile_options(${target} PRIVATE ${corvane_fuzz_flags} -g -O1)
    target_link_options(${target} PRIVATE ${corvane_fuzz_flags})
    target_link_libraries(${target} PRIVATE ${lib})
  endforeach()
endif()

# In the ordinary build the fuzz targets run as one bounded test: a separate
# clang build of the targets and of a sanitized host, the host's sanitizer
# smoke over the PDF and picture fixtures, then a fixed time per target.
if(NOT CORVANE_FUZZ)
  find_program(CORVANE_CLANGXX NAMES clang++ clang++-14)
  if(CORVANE_CLANGXX)
    set(CORVANE_FUZZ_SECONDS 30 CACHE STRING "Seconds each fuzz target runs in the test suite")
    add_test(NAME Fuzz.BoundedRun
      COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/fuzz.sh ${CORVANE_FUZZ_SECONDS})
    set_tests_properties(Fuzz.BoundedRun PROPERTIES
      TIMEOUT 1800
      LABELS fuzz
      ENVIRONMENT "CORVANE_FUZZ_BUILD=${CMAKE_BINARY_DIR}/fuzz;JOBS=4")
  endif()
endif()
