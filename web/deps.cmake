# The web edition's dependencies, compiled to WebAssembly with the program: libadplug's OPL2
# emulators and zlib from the Debian source trees that scripts/web-sources.sh unpacks into
# MORVALEN_WEB_SOURCES, and the header-only libraries from their installed Debian headers
# (copied into the build tree: the host's /usr/include must not be on the wasm include path).
set(MORVALEN_WEB_SOURCES "" CACHE PATH "Debian source trees unpacked by scripts/web-sources.sh")
set(WEB_SRC ${MORVALEN_WEB_SOURCES})
if(NOT EXISTS ${WEB_SRC}/adplug/src/nukedopl.c OR NOT EXISTS ${WEB_SRC}/zlib/inflate.c)
  message(FATAL_ERROR "MORVALEN_WEB_SOURCES (\"${WEB_SRC}\") holds no adplug and zlib source "
                      "trees: run scripts/web-sources.sh DIR first (web.sh does)")
endif()

# C++ exceptions carry pc_exit back to the run; ASYNCIFY unwinds through them.
add_compile_options(-fexceptions)
add_link_options(-fexceptions)

set(WEB_INCLUDE ${CMAKE_BINARY_DIR}/web-include)

# libadplug: the three chip emulators the platform offers (Nuked, woody, MAME), nothing else.
file(GLOB adplug_headers ${WEB_SRC}/adplug/src/*.h)
file(COPY ${adplug_headers} DESTINATION ${WEB_INCLUDE}/adplug)
add_library(web_adplug STATIC
  ${WEB_SRC}/adplug/src/nemuopl.cpp ${WEB_SRC}/adplug/src/nukedopl.c
  ${WEB_SRC}/adplug/src/woodyopl.cpp
  ${WEB_SRC}/adplug/src/emuopl.cpp ${WEB_SRC}/adplug/src/fmopl.c)
target_include_directories(web_adplug SYSTEM PUBLIC ${WEB_INCLUDE} PRIVATE ${WEB_SRC}/adplug/src)
target_compile_options(web_adplug PRIVATE -w)

# zlib: the console fonts are gzip files (only read; gzclose links the writer).
add_library(web_zlib STATIC
  ${WEB_SRC}/zlib/adler32.c ${WEB_SRC}/zlib/crc32.c ${WEB_SRC}/zlib/inflate.c
  ${WEB_SRC}/zlib/inftrees.c ${WEB_SRC}/zlib/inffast.c ${WEB_SRC}/zlib/zutil.c
  ${WEB_SRC}/zlib/gzlib.c ${WEB_SRC}/zlib/gzread.c ${WEB_SRC}/zlib/gzclose.c
  ${WEB_SRC}/zlib/gzwrite.c ${WEB_SRC}/zlib/deflate.c ${WEB_SRC}/zlib/trees.c)  # gzclose needs them
target_include_directories(web_zlib PUBLIC ${WEB_SRC}/zlib)
target_compile_definitions(web_zlib PRIVATE HAVE_UNISTD_H HAVE_STDARG_H)
target_compile_options(web_zlib PRIVATE -w)

# tinyobjloader: Debian's header, its implementation compiled once here.
find_file(TINYOBJ_HEADER tiny_obj_loader.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
file(COPY ${TINYOBJ_HEADER} DESTINATION ${WEB_INCLUDE}/tinyobjloader)
add_library(web_tinyobjloader STATIC ${CMAKE_SOURCE_DIR}/web/tinyobjloader.cpp)
target_include_directories(web_tinyobjloader SYSTEM PUBLIC ${WEB_INCLUDE}/tinyobjloader)
target_compile_options(web_tinyobjloader PRIVATE -w)
add_library(tinyobjloader::tinyobjloader ALIAS web_tinyobjloader)

# CLI11 (the host options): Debian's headers.
find_path(CLI11_HOST_DIR CLI/CLI.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
file(COPY ${CLI11_HOST_DIR}/CLI DESTINATION ${WEB_INCLUDE}/cli11)
add_library(web_cli11 INTERFACE)
target_include_directories(web_cli11 SYSTEM INTERFACE ${WEB_INCLUDE}/cli11)
