# Embeds the built-in CRF model document into corvane_detect as a char array,
# regenerated whenever crf_model.json changes. No file is read at run time.
set(CORVANE_CRF_MODEL_JSON ${CMAKE_CURRENT_LIST_DIR}/crf_model.json)
set(CORVANE_CRF_MODEL_CPP ${CMAKE_CURRENT_BINARY_DIR}/crf_model_data.cpp)
add_custom_command(
  OUTPUT ${CORVANE_CRF_MODEL_CPP}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${CORVANE_CRF_MODEL_JSON} -DOUTPUT=${CORVANE_CRF_MODEL_CPP}
          -P ${CMAKE_CURRENT_LIST_DIR}/embed_file.cmake
  DEPENDS ${CORVANE_CRF_MODEL_JSON} ${CMAKE_CURRENT_LIST_DIR}/embed_file.cmake
  COMMENT "Embedding the built-in CRF model"
  VERBATIM)
target_sources(corvane_detect PRIVATE ${CORVANE_CRF_MODEL_CPP})
