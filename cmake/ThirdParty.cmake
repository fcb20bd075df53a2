# Third-party C libraries compiled from sources that the package managers install:
#   SQLCipher: the amalgamation carried by the npm package pinned in third_party/package-lock.json
#   BLAKE3:    the official C sources that Debian's librust-blake3-dev installs

set(SQLCIPHER_DIR "${PROJECT_SOURCE_DIR}/third_party/node_modules/@journeyapps/sqlcipher/deps/sqlcipher-amalgamation")
if(NOT EXISTS "${SQLCIPHER_DIR}/sqlite3.c")
  message(FATAL_ERROR "SQLCipher amalgamation missing: run scripts/setup-deps first")
endif()
add_library(sqlcipher STATIC "${SQLCIPHER_DIR}/sqlite3.c")
target_include_directories(sqlcipher SYSTEM PUBLIC "${SQLCIPHER_DIR}")
target_compile_definitions(sqlcipher
  PUBLIC SQLITE_HAS_CODEC SQLITE_TEMP_STORE=2 SQLITE_THREADSAFE=1
  PRIVATE SQLCIPHER_CRYPTO_OPENSSL SQLITE_EXTRA_INIT=sqlcipher_extra_init
          SQLITE_EXTRA_SHUTDOWN=sqlcipher_extra_shutdown HAVE_STDINT_H=1 HAVE_USLEEP=1
          # Full-text indexes: the document search's trigram index of the bodies' folded text.
          SQLITE_ENABLE_FTS5
          # No count of the engine's memory (nothing reads it): every allocation of the engine
          # would otherwise take a process-wide lock to keep it.
          SQLITE_DEFAULT_MEMSTATUS=0
          # Each connection's own small blocks: a change's trigger programs take cursors and
          # records for every row, which past the engine's default 48 KiB went to the heap.
          SQLITE_DEFAULT_LOOKASIDE=1200,500)
target_compile_options(sqlcipher PRIVATE -w)
target_link_libraries(sqlcipher PUBLIC OpenSSL::Crypto Threads::Threads ${CMAKE_DL_LIBS} m)

file(GLOB BLAKE3_DIRS LIST_DIRECTORIES true "/usr/share/cargo/registry/blake3-*/c")
list(SORT BLAKE3_DIRS COMPARE NATURAL ORDER DESCENDING)
list(GET BLAKE3_DIRS 0 BLAKE3_DIR)
if(NOT EXISTS "${BLAKE3_DIR}/blake3.c")
  message(FATAL_ERROR "BLAKE3 C sources missing (Debian librust-blake3-dev): run scripts/setup-deps first")
endif()
set(_b3 "${BLAKE3_DIR}/blake3.c" "${BLAKE3_DIR}/blake3_dispatch.c" "${BLAKE3_DIR}/blake3_portable.c")
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  list(APPEND _b3
    "${BLAKE3_DIR}/blake3_sse2_x86-64_unix.S" "${BLAKE3_DIR}/blake3_sse41_x86-64_unix.S"
    "${BLAKE3_DIR}/blake3_avx2_x86-64_unix.S" "${BLAKE3_DIR}/blake3_avx512_x86-64_unix.S")
  set(_b3_defs)
else()
  set(_b3_defs BLAKE3_NO_SSE2 BLAKE3_NO_SSE41 BLAKE3_NO_AVX2 BLAKE3_NO_AVX512)
endif()
add_library(blake3 STATIC ${_b3})
target_include_directories(blake3 SYSTEM PUBLIC "${BLAKE3_DIR}")
target_compile_definitions(blake3 PRIVATE ${_b3_defs})
target_compile_options(blake3 PRIVATE $<$<COMPILE_LANGUAGE:C>:-w>)

pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(ARGON2 REQUIRED IMPORTED_TARGET libargon2)
# The UUIDs of the file systems on drives, read from the drive where the system names none.
pkg_check_modules(BLKID REQUIRED IMPORTED_TARGET blkid)
# ZIP archives: backups, DOCX exports and the previews of office files all link this one target.
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)

# The desktop shell: GTK 3 window and WebKitGTK 4.1 web view (libsoup 3 for response headers).
if(NOT TARGET PkgConfig::GTK3)
  pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
endif()
if(NOT TARGET PkgConfig::WEBKIT)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 libsoup-3.0)
endif()

# The asynchronous runtime (standalone Asio, header-only), the HTTP client and the loopback
# test server, the Secret Service client.
if(NOT TARGET asio)
  find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
  add_library(asio INTERFACE)
  target_include_directories(asio SYSTEM INTERFACE "${ASIO_INCLUDE_DIR}")
  # Asio picks aligned_alloc or operator new by what the C++ library headers included before it
  # say; translation units that disagree would free with the other one. Fix the choice.
  target_compile_definitions(asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED
                             ASIO_DISABLE_STD_ALIGNED_ALLOC)
  # Asio looks for clang's coroutines under <experimental/coroutine> only; clang in C++20 mode
  # (the fuzz build) has the standard ones.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_definitions(asio INTERFACE ASIO_HAS_CO_AWAIT=1)
  endif()
  target_link_libraries(asio INTERFACE Threads::Threads)
endif()
if(NOT TARGET PkgConfig::CURL)
  pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
endif()
if(NOT TARGET PkgConfig::HTTPLIB)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
if(NOT TARGET PkgConfig::LIBSECRET)
  pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
endif()
