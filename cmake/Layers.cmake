# The module's layers, bottom to top. Each is a static library of the
# folders it names, depending PRIVATE on the layers below it that it uses, so
# that code which reaches up to a higher layer does not link (see
# zema_layer_check). The layers and what each may use are listed once, in
# ZEMA_LAYER_RULES; the include check (cmake/CheckLayerIncludes.cmake) reads
# the same list.
#
#   layer                 folders                          may use
#   zema_api              cryptoki/ (pkcs11.h)             -
#   zema_platform         platform/                        -
#   zema_hostcrypto       hostcrypto/                      -
#   zema_iso7816          iso7816/ (instruction bytes,     -
#                         status-word rule lookup)
#   zema_settings         settings/                        platform
#   zema_card             card/                            platform, hostcrypto, iso7816
#   zema_minidriver       minidriver/                      platform, card (its TLV code), iso7816
#   zema_objects          objects/                         card
#   zema_profiles         profiles/                        objects, card
#   zema_token            token/, token/operations/,       objects, profiles, minidriver, card, settings, hostcrypto,
#                         token/writing/                   iso7816
#   zema_detection        detection/                       token and everything below
#   zema_module           module/                          everything
#
# Every layer may include the Cryptoki header (zema_api).

# Layer name; source folders (relative, non-recursive); layers it may use.
set(ZEMA_LAYER_RULES
  "zema_platform|platform|"
  "zema_hostcrypto|hostcrypto|"
  "zema_iso7816|iso7816|"
  "zema_settings|settings|zema_platform"
  "zema_card|card|zema_platform,zema_hostcrypto,zema_iso7816"
  "zema_minidriver|minidriver|zema_card,zema_platform,zema_iso7816"
  "zema_objects|objects|zema_card,zema_platform,zema_hostcrypto"
  "zema_profiles|profiles|zema_objects,zema_card,zema_platform,zema_hostcrypto"
  "zema_token|token,token/operations,token/writing|zema_profiles,zema_objects,zema_minidriver,zema_card,zema_settings,zema_platform,zema_hostcrypto,zema_iso7816"
  "zema_detection|detection|zema_token,zema_profiles,zema_objects,zema_minidriver,zema_card,zema_settings,zema_platform,zema_hostcrypto"
  "zema_module|module|zema_detection,zema_token,zema_profiles,zema_objects,zema_minidriver,zema_card,zema_settings,zema_platform,zema_hostcrypto"
)

# The Cryptoki header: a leaf every layer includes.
add_library(zema_api INTERFACE)
target_include_directories(zema_api INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_definitions(zema_api INTERFACE ZEMA_BUILDING_MODULE)

set(ZEMA_LAYERS "")
set(ZEMA_INCLUDE_RULES "")
foreach(rule ${ZEMA_LAYER_RULES})
  string(REPLACE "|" ";" parts "${rule}")
  list(GET parts 0 layer)
  list(GET parts 1 folders)
  list(GET parts 2 uses)
  string(REPLACE "," ";" folders "${folders}")
  string(REPLACE "," ";" uses "${uses}")
  set(ZEMA_FOLDERS_${layer} ${folders})
  # For the include check: per folder, the folders it may include from (the
  # layers below come first, so their folders are known).
  set(allowed ${folders})
  foreach(used ${uses})
    list(APPEND allowed ${ZEMA_FOLDERS_${used}})
  endforeach()
  string(REPLACE ";" "," allowed "${allowed}")
  foreach(folder ${folders})
    string(APPEND ZEMA_INCLUDE_RULES "${folder}|${allowed}\n")
  endforeach()
  set(sources "")
  foreach(folder ${folders})
    file(GLOB found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  # The Windows entry point belongs to the DLLs alone; the editions' own
  # translation units to their libraries.
  list(FILTER sources EXCLUDE REGEX "/editions/")
  if(NOT sources)
    # A layer of headers alone: an interface library, so that the rules hold.
    add_library(${layer} INTERFACE)
    target_link_libraries(${layer} INTERFACE zema_api)
    continue()
  endif()
  add_library(${layer} STATIC ${sources})
  target_link_libraries(${layer} PUBLIC zema_api PRIVATE ${uses} cryptopp::cryptopp)
  list(APPEND ZEMA_LAYERS ${layer})
  set(ZEMA_USES_${layer} ${uses})
endforeach()

# The host-side cryptography hands Crypto++ integers and hash objects through
# its interface.
target_link_libraries(zema_hostcrypto PUBLIC cryptopp::cryptopp)

file(WRITE ${CMAKE_BINARY_DIR}/layer-include-rules.txt "${ZEMA_INCLUDE_RULES}")

if(WIN32)
  target_link_libraries(zema_platform PRIVATE winscard advapi32)
else()
  target_link_libraries(zema_platform PRIVATE Threads::Threads)
  # The PC/SC backend of the shipped libraries; the tests link the simulated
  # readers instead.
  add_library(zema_pcsc_lite STATIC platform/backends/PcscLite.cpp)
  target_link_libraries(zema_pcsc_lite PUBLIC zema_api PRIVATE pcsclite::pcsclite)

  # Each layer linked whole with only what it may use: a call that reaches
  # up to a higher layer leaves a symbol undefined and fails this link.
  foreach(layer ${ZEMA_LAYERS})
    if(layer STREQUAL "zema_module")
      continue()  # the shipped libraries link it with -z defs
    endif()
    add_executable(${layer}_check ${PROJECT_SOURCE_DIR}/cmake/LayerCheckMain.cpp)
    target_link_libraries(${layer}_check PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${layer}>" ${ZEMA_USES_${layer}}
      zema_pcsc_lite Threads::Threads)
    set_target_properties(${layer}_check PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/layer-checks)
  endforeach()
endif()
