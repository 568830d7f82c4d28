# SPDX-License-Identifier: GPL-3.0-or-later
# Fuzz targets of the update's parsers.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
find_package(ZLIB REQUIRED)
kd718_fuzz(fuzz_version_document VersionDocumentFuzz.cpp ${SRC}/update/VersionDocument.cpp)
kd718_fuzz(fuzz_signature SignatureFuzz.cpp ${SRC}/update/ProgramFileCheck.cpp ${SRC}/update/SignedProgram.cpp
           ${SRC}/update/Crc32.cpp)
target_link_libraries(fuzz_signature PRIVATE PkgConfig::SODIUM ZLIB::ZLIB)
