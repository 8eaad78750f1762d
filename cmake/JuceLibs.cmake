# JUCE modules come as INTERFACE libraries whose sources compile again into every target that
# links them. We compile each module once, into one of two static libraries, so the app, the
# tools and every test binary share the same objects (no duplicate compilation, no ODR trouble):
#   qb_juce_core - headless: files, threads, URLs, JSON, audio buffers and formats. No X11.
#   qb_juce_gui  - components, graphics, XEmbed, file chooser, drag and drop (links qb_juce_core).

find_package(JUCE 7.0.5 CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

get_target_property(QB_JUCE_MODULES_DIR juce::juce_core INTERFACE_INCLUDE_DIRECTORIES)
list(GET QB_JUCE_MODULES_DIR 0 QB_JUCE_MODULES_DIR)

# Debian's JUCE ships without its bundled codecs; it builds against the system's FLAC and Vorbis.
pkg_check_modules(QB_CODECS REQUIRED IMPORTED_TARGET flac vorbisenc vorbisfile vorbis ogg)
pkg_check_modules(QB_CURL REQUIRED IMPORTED_TARGET libcurl zlib)
pkg_check_modules(QB_IMAGES REQUIRED IMPORTED_TARGET libpng libjpeg)
pkg_check_modules(QB_FONTS REQUIRED IMPORTED_TARGET freetype2 fontconfig)

add_library(qb_juce_headers INTERFACE)
target_include_directories(qb_juce_headers SYSTEM INTERFACE ${QB_JUCE_MODULES_DIR})
target_compile_definitions(qb_juce_headers INTERFACE
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_STANDALONE_APPLICATION=1
    # Our own browser layer replaces JUCE's Linux browser (which cannot evaluate scripts).
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=1
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_USE_FLAC=1
    JUCE_USE_OGGVORBIS=1
    JUCE_INCLUDE_FLAC_CODE=0
    JUCE_INCLUDE_OGGVORBIS_CODE=0
    $<IF:$<CONFIG:Debug>,DEBUG=1 _DEBUG=1,NDEBUG=1 _NDEBUG=1>)

function(qb_add_juce_library name)
    cmake_parse_arguments(ARG "" "" "MODULES;LINK" ${ARGN})
    set(sources)
    foreach(module IN LISTS ARG_MODULES)
        list(APPEND sources ${QB_JUCE_MODULES_DIR}/${module}/${module}.cpp)
        target_compile_definitions(qb_juce_headers INTERFACE JUCE_MODULE_AVAILABLE_${module}=1)
    endforeach()
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC qb_juce_headers ${ARG_LINK})
    # Third-party code: keep its warnings out of our -Wall -Wextra build.
    target_compile_options(${name} PRIVATE -w)
endfunction()

qb_add_juce_library(qb_juce_core
    MODULES juce_core juce_events juce_audio_basics juce_audio_formats
    LINK PkgConfig::QB_CURL PkgConfig::QB_CODECS Threads::Threads ${CMAKE_DL_LIBS} rt)

if(NOT QB_ENGINE_ONLY)
    qb_add_juce_library(qb_juce_gui
        MODULES juce_data_structures juce_graphics juce_gui_basics juce_gui_extra
        LINK qb_juce_core PkgConfig::QB_FONTS PkgConfig::QB_IMAGES)
endif()
