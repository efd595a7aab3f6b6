# Crypto++ and pcsc-lite, found the plain way so that the i386 build finds the
# multiarch copies through the toolchain file's library path.
find_path(CRYPTOPP_INCLUDE_DIR cryptopp/cryptlib.h REQUIRED)
find_library(CRYPTOPP_LIBRARY NAMES cryptopp crypto++ REQUIRED)
add_library(cryptopp::cryptopp UNKNOWN IMPORTED)
set_target_properties(cryptopp::cryptopp PROPERTIES
  IMPORTED_LOCATION "${CRYPTOPP_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${CRYPTOPP_INCLUDE_DIR}")

if(NOT WIN32)
  find_path(PCSCLITE_INCLUDE_DIR winscard.h PATH_SUFFIXES PCSC REQUIRED)
  find_library(PCSCLITE_LIBRARY NAMES pcsclite REQUIRED)
  add_library(pcsclite::pcsclite UNKNOWN IMPORTED)
  set_target_properties(pcsclite::pcsclite PROPERTIES
    IMPORTED_LOCATION "${PCSCLITE_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${PCSCLITE_INCLUDE_DIR}")
  find_package(Threads REQUIRED)
endif()
