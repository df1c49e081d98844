# The embedded web interface: builds web/ with npm when its sources change, packs the result
# with tools/embed_assets and compiles the generated context table into the given target.
# Nothing reruns when neither the web sources nor the configuration changed.

pkg_check_modules(ORVANE_BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
find_package(nlohmann_json 3 REQUIRED)
# npm runs through scripts/with-node, so the web build takes the Node that scripts/bootstrap
# chose (its own in build/node when the system's is too old) whoever starts the build.
set(ORVANE_WITH_NODE ${PROJECT_SOURCE_DIR}/scripts/with-node)

# The two service hosts and the update key; test builds point the hosts at 127.0.0.1.
file(READ ${PROJECT_SOURCE_DIR}/config/build-defaults.json orvane_build_defaults)
string(JSON orvane_default_classroom GET "${orvane_build_defaults}" classroomOrigin)
string(JSON orvane_default_update GET "${orvane_build_defaults}" updateOrigin)
string(JSON orvane_default_pubkey GET "${orvane_build_defaults}" updatePublicKey)
string(JSON orvane_default_site GET "${orvane_build_defaults}" siteOrigin)
set(ORVANE_CLASSROOM_ORIGIN "${orvane_default_classroom}" CACHE STRING
    "Origin (https://host[:port]) of the classroom service; its API base is this plus /v1")
set(ORVANE_UPDATE_ORIGIN "${orvane_default_update}" CACHE STRING
    "Origin (https://host[:port]) of the update service")
set(ORVANE_SITE_ORIGIN "${orvane_default_site}" CACHE STRING
    "Origin (https://host) of the maker's web site, whose #download page offers the installer")
set(ORVANE_UPDATE_PUBKEY "${orvane_default_pubkey}" CACHE STRING
    "Base64 of the minisign public-key file that signs the update feed")

set(ORVANE_CONFIG_FILE ${CMAKE_BINARY_DIR}/config/orvane.conf.json)
configure_file(${PROJECT_SOURCE_DIR}/config/orvane.conf.json.in ${ORVANE_CONFIG_FILE} @ONLY)

# Build-time packer, also linked by the tests that round-trip a fixture folder.
add_library(orvane_embed_pack STATIC ${PROJECT_SOURCE_DIR}/tools/embed_assets/asset_pack.cpp)
target_include_directories(orvane_embed_pack PUBLIC ${PROJECT_SOURCE_DIR}/tools/embed_assets)
target_compile_options(orvane_embed_pack PRIVATE ${ORVANE_WARNINGS})
target_link_libraries(orvane_embed_pack PUBLIC orvane_support PkgConfig::ORVANE_BROTLI)
add_executable(orvane_embed_assets ${PROJECT_SOURCE_DIR}/tools/embed_assets/embed_assets.cpp)
target_compile_options(orvane_embed_assets PRIVATE ${ORVANE_WARNINGS})
target_link_libraries(orvane_embed_assets PRIVATE orvane_embed_pack nlohmann_json::nlohmann_json)

function(orvane_embed_web_interface target)
  set(web ${PROJECT_SOURCE_DIR}/web)
  set(web_out ${CMAKE_BINARY_DIR}/web-dist)
  set(web_stamp ${CMAKE_BINARY_DIR}/web-dist.stamp)
  file(GLOB_RECURSE web_inputs CONFIGURE_DEPENDS ${web}/src/* ${web}/public/*)
  list(APPEND web_inputs ${web}/index.html ${web}/pet-desktop.html ${web}/package.json
       ${web}/package-lock.json ${web}/vite.config.ts ${web}/tsconfig.json
       ${web}/scripts/check-dist.mjs ${PROJECT_SOURCE_DIR}/config/build-defaults.json
       # The service origins are baked into the pages too: a build pointed elsewhere rebuilds.
       ${ORVANE_CONFIG_FILE})
  add_custom_command(
    OUTPUT ${web_stamp}
    COMMAND ${CMAKE_COMMAND} -E env ORVANE_WEB_OUT=${web_out}
            ORVANE_CLASSROOM_ORIGIN=${ORVANE_CLASSROOM_ORIGIN}
            ORVANE_UPDATE_ORIGIN=${ORVANE_UPDATE_ORIGIN} ORVANE_SITE_ORIGIN=${ORVANE_SITE_ORIGIN}
            ORVANE_PROGRAM_VERSION=${PROJECT_VERSION}
            ${ORVANE_WITH_NODE} npm run --silent build
    COMMAND ${CMAKE_COMMAND} -E touch ${web_stamp}
    WORKING_DIRECTORY ${web}
    DEPENDS ${web_inputs}
    COMMENT "Building the web interface"
    VERBATIM)

  set(generated ${CMAKE_CURRENT_BINARY_DIR}/generated_context.cpp)
  set(blob ${CMAKE_CURRENT_BINARY_DIR}/embedded_assets.bin)
  file(GLOB capability_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/config/capabilities/*.json)
  add_custom_command(
    OUTPUT ${generated} ${blob}
    COMMAND orvane_embed_assets --dist ${web_out} --config ${ORVANE_CONFIG_FILE}
            --capabilities ${PROJECT_SOURCE_DIR}/config/capabilities
            --icon ${PROJECT_SOURCE_DIR}/config/icons/32x32.rgba --blob ${blob}
            --source ${generated}
    DEPENDS ${web_stamp} orvane_embed_assets ${ORVANE_CONFIG_FILE} ${capability_files}
            ${PROJECT_SOURCE_DIR}/config/icons/32x32.rgba
    COMMENT "Embedding the web interface"
    VERBATIM)
  set_source_files_properties(${generated} PROPERTIES OBJECT_DEPENDS ${blob})
  target_sources(${target} PRIVATE ${generated})
  target_compile_definitions(${target} PRIVATE ORVANE_PROGRAM_VERSION="${PROJECT_VERSION}")
endfunction()
