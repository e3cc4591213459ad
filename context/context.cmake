#Generated pieces of the application context : the settings baked into the
#core and the compressed store of the built interface.

set(QUENFOLD_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
file(MAKE_DIRECTORY "${QUENFOLD_GENERATED_DIR}/context")

#Settings.A test build points at generated test keys, filled in here.
file(READ "${QUENFOLD_SETTINGS}" QUENFOLD_SETTINGS_TEXT)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${QUENFOLD_SETTINGS}")
set(QUENFOLD_TEST_KEYS_DIR "${CMAKE_BINARY_DIR}/test-keys" CACHE PATH "generated test CA and updater key")
if(QUENFOLD_SETTINGS_TEXT MATCHES "@TEST_")
  foreach(input IN ITEMS test-ca.pem updater.pub)
    if(NOT EXISTS "${QUENFOLD_TEST_KEYS_DIR}/${input}")
      message(FATAL_ERROR "the test build needs ${QUENFOLD_TEST_KEYS_DIR}/${input}: run make test")
    endif()
  endforeach()
  file(STRINGS "${QUENFOLD_TEST_KEYS_DIR}/updater.pub" pub_lines)
  list(GET pub_lines 1 pub_key)
  string(REPLACE "@TEST_CA_FILE@" "${QUENFOLD_TEST_KEYS_DIR}/test-ca.pem" QUENFOLD_SETTINGS_TEXT "${QUENFOLD_SETTINGS_TEXT}")
  string(REPLACE "@TEST_UPDATER_PUBKEY@" "${pub_key}" QUENFOLD_SETTINGS_TEXT "${QUENFOLD_SETTINGS_TEXT}")
  string(REPLACE "@TEST_REVIEW_BROWSER@" "${CMAKE_SOURCE_DIR}/testing/chromium-headless" QUENFOLD_SETTINGS_TEXT "${QUENFOLD_SETTINGS_TEXT}")
endif()
string(JSON settings_type ERROR_VARIABLE settings_error TYPE "${QUENFOLD_SETTINGS_TEXT}")
if(settings_error OR NOT settings_type STREQUAL "OBJECT")
  message(FATAL_ERROR "${QUENFOLD_SETTINGS} is not a JSON object: ${settings_error}")
endif()
file(CONFIGURE OUTPUT "${QUENFOLD_GENERATED_DIR}/context/settings_text.h" CONTENT
"#pragma once
#include <string_view>
namespace quenfold::context {
  inline constexpr std::string_view kSettingsText =
      R\"settings(${QUENFOLD_SETTINGS_TEXT})settings\";
}
" @ONLY)

#The permission grants, compiled at start - up.
file(READ "${CMAKE_SOURCE_DIR}/context/capabilities.json" QUENFOLD_CAPABILITIES_TEXT)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/context/capabilities.json")
file(CONFIGURE OUTPUT "${QUENFOLD_GENERATED_DIR}/context/capabilities_text.h" CONTENT
"#pragma once
#include <string_view>
namespace quenfold::context {
  inline constexpr std::string_view kCapabilitiesText =
      R\"caps(${QUENFOLD_CAPABILITIES_TEXT})caps\";
}
" @ONLY)

#The asset store, made from the interface's build output and the images.
add_executable(asset_gen context/asset_gen/asset_gen.cpp)
target_compile_options(asset_gen PRIVATE ${QUENFOLD_WARNINGS})
target_link_libraries(asset_gen PRIVATE PkgConfig::BROTLI PkgConfig::SODIUM fmt::fmt)

file(GLOB_RECURSE QUENFOLD_ASSET_INPUTS CONFIGURE_DEPENDS
  "${QUENFOLD_INTERFACE_DIR}/*" "${CMAKE_SOURCE_DIR}/icons/icon.*" "${CMAKE_SOURCE_DIR}/tray/*")
if(NOT EXISTS "${QUENFOLD_INTERFACE_DIR}/index.html")
  message(FATAL_ERROR "${QUENFOLD_INTERFACE_DIR} holds no built interface: build it first (make build)")
endif()
set(QUENFOLD_ASSETS_CPP "${QUENFOLD_GENERATED_DIR}/context/assets.generated.cpp")
add_custom_command(
  OUTPUT "${QUENFOLD_ASSETS_CPP}"
  COMMAND asset_gen "${QUENFOLD_ASSETS_CPP}"
    "/=${QUENFOLD_INTERFACE_DIR}"
    "/icons/icon.png=${CMAKE_SOURCE_DIR}/icons/icon.png"
    "/icons/icon.ico=${CMAKE_SOURCE_DIR}/icons/icon.ico"
    "/favicon.png=${CMAKE_SOURCE_DIR}/icons/icon.png"
    "/tray/=${CMAKE_SOURCE_DIR}/tray"
  DEPENDS asset_gen ${QUENFOLD_ASSET_INPUTS}
  COMMENT "Compressing the interface into the asset store"
  VERBATIM)
set(QUENFOLD_GENERATED_SOURCES "${QUENFOLD_ASSETS_CPP}")
