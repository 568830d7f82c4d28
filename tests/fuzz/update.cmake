# Fuzz targets of the update's parsers.
find_package(OpenSSL 3 REQUIRED)
find_package(ZLIB REQUIRED)
kd718_fuzz(fuzz_version_document VersionDocumentFuzz.cpp ${SRC}/update/VersionDocument.cpp)
kd718_fuzz(fuzz_signature SignatureFuzz.cpp ${SRC}/update/Download.cpp)
target_link_libraries(fuzz_signature PRIVATE OpenSSL::Crypto ZLIB::ZLIB)
