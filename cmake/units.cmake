# The units of the watcher and what each one uses: the one place that says
# so. The program's build (CMakeLists.txt) and the fuzz build
# (fuzz/CMakeLists.txt) both include this file; each sets, before including
# it:
#
#   VANDREL_UNIT_PREFIX    names the library of unit NAME ${prefix}NAME
#   VANDREL_UNIT_OPTIONS   extra compile options of every unit library
#   VANDREL_UNIT_TEST      the name of a function(name) to call for each unit
#                          (tests/NAME_test.cc), or empty
#   VANDREL_SITE_BASE      scheme and host the property-page addresses use
#                          unless VANDREL_SITE_BASE is set at run time
#   VANDREL_VERSION        the version the HTTP client's User-Agent and -version name
#
# A unit is src/NAME.cc with its header; the HTML parser, src/html/, is a
# component of several files that depends on nothing else of the watcher.

find_package(PkgConfig REQUIRED)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
pkg_check_modules(DEFLATE REQUIRED IMPORTED_TARGET libdeflate)
# SHA-256 for the page health keys, from the libcrypto that libcurl loads
# anyway.
pkg_check_modules(CRYPTO REQUIRED IMPORTED_TARGET libcrypto)

get_filename_component(VANDREL_SRC ${CMAKE_CURRENT_LIST_DIR}/../src ABSOLUTE)

# vandrel_unit(NAME [USES unit...] [LIBS library...] [DEFINES definition...])
function(vandrel_unit name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "USES;LIBS;DEFINES")
  set(target ${VANDREL_UNIT_PREFIX}${name})
  if(name STREQUAL "html")
    file(GLOB sources CONFIGURE_DEPENDS ${VANDREL_SRC}/html/*.cc)
  else()
    set(sources ${VANDREL_SRC}/${name}.cc)
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${VANDREL_SRC})
  target_compile_options(${target} PRIVATE ${VANDREL_UNIT_OPTIONS})
  foreach(used IN LISTS arg_USES)
    target_link_libraries(${target} PUBLIC ${VANDREL_UNIT_PREFIX}${used})
  endforeach()
  target_link_libraries(${target} PUBLIC ${arg_LIBS})
  target_compile_definitions(${target} PRIVATE ${arg_DEFINES})
  if(VANDREL_UNIT_TEST)
    cmake_language(CALL ${VANDREL_UNIT_TEST} ${name})
  endif()
endfunction()

vandrel_unit(html)
vandrel_unit(ascii)
vandrel_unit(file USES ascii)
vandrel_unit(log USES ascii file)
vandrel_unit(quote USES ascii LIBS PkgConfig::UTF8PROC)
vandrel_unit(interval USES ascii)
vandrel_unit(options USES ascii interval quote)
vandrel_unit(credential USES file)
# The admin's request headers; the origin rule reads addresses with
# libcurl's URL parser.
vandrel_unit(headers USES ascii LIBS PkgConfig::CURL)
vandrel_unit(config USES options credential file headers quote site
             DEFINES VANDREL_VERSION="${VANDREL_VERSION}")
vandrel_unit(utf8)
# Whether a flat's price went down since the chat was told it.
vandrel_unit(price USES ascii)
vandrel_unit(json USES ascii utf8)
vandrel_unit(redact USES ascii)
vandrel_unit(flat)
vandrel_unit(site USES ascii flat html quote redact
             DEFINES VANDREL_SITE_BASE="${VANDREL_SITE_BASE}")
vandrel_unit(sent USES file flat json)
vandrel_unit(parse USES flat site html)
# libsystemd is loaded at run time, when a service manager listens; its
# headers give the calls' types.
vandrel_unit(notify LIBS ${CMAKE_DL_LIBS})
target_include_directories(${VANDREL_UNIT_PREFIX}notify PRIVATE ${SYSTEMD_INCLUDE_DIRS})
vandrel_unit(stop USES notify)
vandrel_unit(body USES ascii quote LIBS PkgConfig::DEFLATE)
# The proxy rules read addresses with libcurl's URL parser.
vandrel_unit(proxy USES ascii LIBS PkgConfig::CURL)
vandrel_unit(http USES ascii body headers proxy quote redact LIBS PkgConfig::CURL
             DEFINES VANDREL_VERSION="${VANDREL_VERSION}")
vandrel_unit(messenger USES ascii flat json http log price redact site utf8)
vandrel_unit(healthfile USES ascii file json redact LIBS PkgConfig::CRYPTO)
vandrel_unit(health USES healthfile log utf8)
# The ping after every cycle, through an HTTP client of its own.
vandrel_unit(ping USES http log notify redact stop utf8)
# The seam between the cycle and what it reaches outside the process.
vandrel_unit(world USES http messenger log notify stop)
# The metrics file: its format and its writing.
vandrel_unit(metrics USES file healthfile json)
vandrel_unit(vandrel USES config flat http interval log messenger sent parse site world file stop
             notify health healthfile metrics ping price)
vandrel_unit(check USES config file flat log messenger parse redact sent world)
