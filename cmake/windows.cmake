# The Windows build's libraries, as the same targets the Linux build gets from
# pkg-config and find_package: mingw-w64's own zlib, SDL2 and libsodium cross-built
# from Debian's sources by scripts/windows-deps.sh (their prefixes in QM_WIN_DEPS),
# header-only stb and nlohmann/json from Debian, GoogleTest from /usr/src/googletest.
set(QM_WIN_DEPS "$ENV{QM_WIN_DEPS}" CACHE STRING "Prefixes of the cross-built SDL2 and libsodium (;-separated)")
find_package(Threads REQUIRED)
# mingw-w64's zlib comes as a DLL (zlib1.dll, which no Windows has) and as libz.a;
# the programs take the static one, so they import only Windows' own DLLs
# (scripts/windows-pack.sh checks every import of what it ships). Named here rather
# than through find_package(ZLIB), whose cached choice in an older build folder
# would keep the DLL's import library.
find_path(QM_ZLIB_INCLUDE zlib.h REQUIRED)
find_library(QM_ZLIB_STATIC NAMES libz.a REQUIRED)
add_library(ZLIB::ZLIB STATIC IMPORTED)
set_target_properties(ZLIB::ZLIB PROPERTIES IMPORTED_LOCATION ${QM_ZLIB_STATIC}
  INTERFACE_INCLUDE_DIRECTORIES ${QM_ZLIB_INCLUDE})

# Debian's header-only libraries sit in /usr/include beside glibc's headers, which
# must stay out of a Windows build; a folder of links to just them is used instead.
set(QM_WIN_HEADERS ${CMAKE_BINARY_DIR}/win-headers)
file(MAKE_DIRECTORY ${QM_WIN_HEADERS})
foreach(link nlohmann stb)
  if(NOT EXISTS ${QM_WIN_HEADERS}/${link})
    file(CREATE_LINK /usr/include/${link} ${QM_WIN_HEADERS}/${link} SYMBOLIC)
  endif()
endforeach()

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${QM_WIN_HEADERS})
# Debian's libstb is a Linux library; the same headers' implementations are compiled here.
# Their file names are UTF-8, as all of ours, opened with the wide-character calls
# (a player's profile folder is often named outside the ANSI code page).
file(WRITE ${CMAKE_BINARY_DIR}/stb_implementations.c.new
"#define STBI_WINDOWS_UTF8\n#define STB_IMAGE_IMPLEMENTATION\n#include <stb_image.h>\n"
"#define STBIW_WINDOWS_UTF8\n#define STB_IMAGE_WRITE_IMPLEMENTATION\n#include <stb_image_write.h>\n"
"#define STB_TRUETYPE_IMPLEMENTATION\n#include <stb_truetype.h>\n"
"#include <stb_vorbis.h>\n")
configure_file(${CMAKE_BINARY_DIR}/stb_implementations.c.new ${CMAKE_BINARY_DIR}/stb_implementations.c COPYONLY)
add_library(qm_stb STATIC ${CMAKE_BINARY_DIR}/stb_implementations.c)
target_include_directories(qm_stb PUBLIC ${QM_WIN_HEADERS}/stb)
target_compile_options(qm_stb PRIVATE -w)  # third-party code, as Debian ships it
add_library(PkgConfig::STB ALIAS qm_stb)
set(STB_INCLUDE_DIRS /usr/include/stb)  # where the sound decoder's source is found

find_path(QM_SODIUM_INCLUDE sodium.h PATHS ${QM_WIN_DEPS} PATH_SUFFIXES include REQUIRED NO_DEFAULT_PATH)
find_library(QM_SODIUM_LIB libsodium.a PATHS ${QM_WIN_DEPS} PATH_SUFFIXES lib REQUIRED NO_DEFAULT_PATH)
add_library(PkgConfig::SODIUM STATIC IMPORTED)
set_target_properties(PkgConfig::SODIUM PROPERTIES IMPORTED_LOCATION ${QM_SODIUM_LIB}
  INTERFACE_INCLUDE_DIRECTORIES ${QM_SODIUM_INCLUDE} INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC)

# zstd, cross-built from Debian's source package by scripts/windows-deps.sh like libsodium.
find_path(QM_ZSTD_INCLUDE zstd.h PATHS ${QM_WIN_DEPS} PATH_SUFFIXES include REQUIRED NO_DEFAULT_PATH)
find_library(QM_ZSTD_LIB libzstd.a PATHS ${QM_WIN_DEPS} PATH_SUFFIXES lib REQUIRED NO_DEFAULT_PATH)
add_library(PkgConfig::ZSTD STATIC IMPORTED)
set_target_properties(PkgConfig::ZSTD PROPERTIES IMPORTED_LOCATION ${QM_ZSTD_LIB}
  INTERFACE_INCLUDE_DIRECTORIES ${QM_ZSTD_INCLUDE})

# The Windows interfaces the platform layer and the web transport call.
add_library(qm_windows_system INTERFACE)
target_link_libraries(qm_windows_system INTERFACE winhttp crypt32 advapi32 shell32 ole32 comdlg32 uuid)
target_compile_definitions(qm_windows_system INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
                           _WIN32_WINNT=0x0601)
# Programs carry their C and C++ runtimes inside, so the .exe runs without mingw's DLLs beside it.
add_link_options(-static -static-libgcc -static-libstdc++)

find_path(QM_SDL_INCLUDE SDL.h PATHS ${QM_WIN_DEPS} PATH_SUFFIXES include/SDL2 NO_DEFAULT_PATH)
find_library(QM_SDL_LIB libSDL2.a PATHS ${QM_WIN_DEPS} PATH_SUFFIXES lib NO_DEFAULT_PATH)
find_library(QM_SDL_MAIN_LIB libSDL2main.a PATHS ${QM_WIN_DEPS} PATH_SUFFIXES lib NO_DEFAULT_PATH)
if(QM_SDL_INCLUDE AND QM_SDL_LIB AND QM_SDL_MAIN_LIB)
  add_library(PkgConfig::SDL2 INTERFACE IMPORTED)
  set_target_properties(PkgConfig::SDL2 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${QM_SDL_INCLUDE})
  set_property(TARGET PkgConfig::SDL2 PROPERTY INTERFACE_LINK_LIBRARIES
    mingw32 ${QM_SDL_MAIN_LIB} ${QM_SDL_LIB} dinput8 dxguid dxerr8 user32 gdi32 winmm imm32 ole32 oleaut32
    shell32 setupapi version uuid)
endif()

# Test-only pieces: GoogleTest built from Debian's sources, and cpp-httplib as the
# whole single header from Debian's source package (Debian's binary package ships a
# Linux library). The Windows test servers speak plain HTTP only (no TLS library).
if(QM_BUILD_TESTS)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # GoogleTest's own CMake files name their targets GTest::gtest and GTest::gtest_main too.
  if(NOT TARGET GTest::gtest)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
  find_path(QM_HTTPLIB_INCLUDE httplib.h PATHS ${QM_WIN_DEPS} PATH_SUFFIXES include NO_DEFAULT_PATH REQUIRED)
  add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED)
  set_target_properties(PkgConfig::HTTPLIB PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${QM_HTTPLIB_INCLUDE})
  set_property(TARGET PkgConfig::HTTPLIB PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32)
endif()

# The shipped programs look like Windows programs: an icon made from the launcher's
# own picture (launcher-data/icon.png, by tools/windows/make_icon.py), version
# information and an application manifest (tools/windows/program.manifest.in: DPI
# awareness, the Windows versions it is written for, long paths), compiled by windres
# from tools/windows/program.rc.in. The setup
# program (tools/windows/setup.nsi) shows the same icon and names. Added once the
# top-level CMakeLists.txt has made every target.
enable_language(RC)
set(QM_RC_PRODUCT "Quillmark Launcher")
set(QM_RC_COMPANY "Quillmark")
set(QM_ICON_FILE ${CMAKE_BINARY_DIR}/generated/quillmark.ico)
find_program(QM_PYTHON python3 REQUIRED)
add_custom_command(OUTPUT ${QM_ICON_FILE}
  COMMAND ${QM_PYTHON} ${CMAKE_SOURCE_DIR}/tools/windows/make_icon.py ${CMAKE_SOURCE_DIR}/launcher-data/icon.png
          ${QM_ICON_FILE}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/windows/make_icon.py ${CMAKE_SOURCE_DIR}/launcher-data/icon.png
  COMMENT "The programs' icon from launcher-data/icon.png")
add_custom_target(qm_icon ALL DEPENDS ${QM_ICON_FILE})

function(qm_windows_resources)
  string(REPLACE "." "," QM_RC_VERSION_COMMAS "${PROJECT_VERSION},0")
  set(QM_RC_ICON ${QM_ICON_FILE})
  foreach(entry "quillmark-launcher|Quillmark Launcher" "quillmark|Quillmark command-line tool")
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 QM_RC_NAME)
    list(GET fields 1 QM_RC_DESCRIPTION)
    if(NOT TARGET ${QM_RC_NAME})
      continue()
    endif()
    set(rc ${CMAKE_BINARY_DIR}/generated/${QM_RC_NAME}.rc)
    set(QM_RC_MANIFEST ${CMAKE_BINARY_DIR}/generated/${QM_RC_NAME}.manifest)
    configure_file(${CMAKE_SOURCE_DIR}/tools/windows/program.manifest.in ${QM_RC_MANIFEST} @ONLY)
    configure_file(${CMAKE_SOURCE_DIR}/tools/windows/program.rc.in ${rc} @ONLY)
    set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${QM_ICON_FILE};${QM_RC_MANIFEST}")
    target_sources(${QM_RC_NAME} PRIVATE ${rc})
    add_dependencies(${QM_RC_NAME} qm_icon)
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL qm_windows_resources)
