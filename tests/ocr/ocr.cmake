# The OCR tests: tiny models of the real models' contract, written at build
# time with Debian's python3-onnx; the inference runtime and the real models
# where the OcrFetch.Models fixture installs them, beside the host.
set(CORVANE_OCR_INSTALL_DIR ${CORVANE_PDFIUM_TEST_DIR})
if(TARGET ocr_tests)
  set(ocr_models ${CMAKE_CURRENT_BINARY_DIR}/ocr_models)
  add_custom_command(
    OUTPUT ${ocr_models}/good/text-recognition.onnx
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/ocr/make_models.py ${ocr_models}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/ocr/make_models.py
    COMMENT "Tiny OCR models for the tests")
  add_custom_target(ocr_test_models DEPENDS ${ocr_models}/good/text-recognition.onnx)
  add_dependencies(ocr_tests ocr_test_models)
  target_compile_definitions(ocr_tests PRIVATE
    CORVANE_OCR_TEST_MODELS="${ocr_models}"
    CORVANE_OCR_INSTALL_DIR="${CORVANE_OCR_INSTALL_DIR}")
endif()

# Stand-ins for the runtime library that its load-time checks must refuse;
# one of them leaves telemetry behind.
if(TARGET ocr_tests)
  add_library(fake_onnxruntime_version MODULE ${CMAKE_CURRENT_SOURCE_DIR}/ocr/fake_runtime.cpp)
  target_compile_definitions(fake_onnxruntime_version PRIVATE FAKE_VERSION="1.20.0" FAKE_CODE_SHIFT=0)
  add_library(fake_onnxruntime_table MODULE ${CMAKE_CURRENT_SOURCE_DIR}/ocr/fake_runtime.cpp)
  target_compile_definitions(fake_onnxruntime_table PRIVATE FAKE_VERSION="1.31.1" FAKE_CODE_SHIFT=1)
  add_library(fake_onnxruntime_config MODULE ${CMAKE_CURRENT_SOURCE_DIR}/ocr/fake_runtime.cpp)
  target_compile_definitions(fake_onnxruntime_config PRIVATE FAKE_VERSION="1.31.1" FAKE_CODE_SHIFT=0)
  add_library(fake_onnxruntime_telemetry MODULE ${CMAKE_CURRENT_SOURCE_DIR}/ocr/fake_runtime.cpp)
  target_compile_definitions(fake_onnxruntime_telemetry PRIVATE FAKE_VERSION="1.20.0" FAKE_CODE_SHIFT=0
    FAKE_TELEMETRY)
  add_dependencies(ocr_tests fake_onnxruntime_version fake_onnxruntime_table fake_onnxruntime_config
    fake_onnxruntime_telemetry)
  target_compile_definitions(ocr_tests PRIVATE
    CORVANE_FAKE_RUNTIME_VERSION="$<TARGET_FILE:fake_onnxruntime_version>"
    CORVANE_FAKE_RUNTIME_TABLE="$<TARGET_FILE:fake_onnxruntime_table>"
    CORVANE_FAKE_RUNTIME_CONFIG="$<TARGET_FILE:fake_onnxruntime_config>"
    CORVANE_FAKE_RUNTIME_TELEMETRY="$<TARGET_FILE:fake_onnxruntime_telemetry>")
endif()
