# The identities of the browser extensions that may start the host, written
# into its manifests. The defaults are the development extensions (the first
# one is the unpacked extension the browser test loads, whose fixed key gives
# it that id); release builds set the published ones.
set(CORVANE_EXTENSION_ORIGINS
    "chrome-extension://kdpmffigojpdkebdbajdafhfpohmdhkh/;chrome-extension://ijcdgilmglepookgcbbogfaehbofgcnl/"
    CACHE STRING "The two Chromium-family extension origins allowed by the host's manifest, in order")
set(CORVANE_FIREFOX_EXTENSION_ID "estensione@corvane.it"
    CACHE STRING "The Firefox add-on id allowed by the host's manifest (e-mail form)")

list(LENGTH CORVANE_EXTENSION_ORIGINS corvane_origin_count)
if(NOT corvane_origin_count EQUAL 2)
  message(FATAL_ERROR "CORVANE_EXTENSION_ORIGINS must hold two origins separated by ';', "
                      "not ${corvane_origin_count}: \"${CORVANE_EXTENSION_ORIGINS}\"")
endif()
string(REPEAT "[a-p]" 32 corvane_extension_id_form)
foreach(origin IN LISTS CORVANE_EXTENSION_ORIGINS)
  if(NOT origin MATCHES "^chrome-extension://${corvane_extension_id_form}/$")
    message(FATAL_ERROR "CORVANE_EXTENSION_ORIGINS: \"${origin}\" is not chrome-extension:// "
                        "followed by a 32-letter id (a to p) and /")
  endif()
endforeach()
if(NOT CORVANE_FIREFOX_EXTENSION_ID MATCHES "^[A-Za-z0-9._+-]+@[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)*$")
  message(FATAL_ERROR "CORVANE_FIREFOX_EXTENSION_ID: \"${CORVANE_FIREFOX_EXTENSION_ID}\" is not "
                      "an add-on id in e-mail form (name@domain)")
endif()

list(GET CORVANE_EXTENSION_ORIGINS 0 corvane_origin_1)
list(GET CORVANE_EXTENSION_ORIGINS 1 corvane_origin_2)
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/manifest.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  CORVANE_EXTENSION_ORIGIN_1="${corvane_origin_1}"
  CORVANE_EXTENSION_ORIGIN_2="${corvane_origin_2}"
  CORVANE_FIREFOX_EXTENSION_ID="${CORVANE_FIREFOX_EXTENSION_ID}")
