# Build settings of the client: where it finds the Kestrova service and how it
# recognises the chapter source sites. Packagers set them at configure time:
#
#   cmake -S . -B build -DKESTROVA_DEFAULT_API_BASE=https://api.example.org/api ...
#
# The defaults use the reserved ".invalid" top-level domain (RFC 6761), which never
# resolves: an unconfigured build never sends anything (a password included) to a
# host somebody could register. Users override every value at run time in
# $XDG_CONFIG_HOME/kestrova/config.json or with KESTROVA_* environment variables
# (README.md, "Run-time settings").
#
# Only src/core/platform/build_config.cpp (and the reference service's page
# generator, for the site names) sees these values, so changing one rebuilds one
# file. Values are plain text: no double quote, backslash or semicolon.

set(KESTROVA_DEFAULT_API_BASE "https://api.kestrova.invalid/api" CACHE STRING
  "Kestrova service base URL, ending in /api")
set(KESTROVA_DEFAULT_WEB_ROOT "https://kestrova.invalid/" CACHE STRING
  "Root of the service's web site (the download page is this root with #download)")
set(KESTROVA_DEFAULT_COVER_BASE "" CACHE STRING
  "Base URL put in front of relative cover paths; empty: the root of the reader-area source site")
set(KESTROVA_DEFAULT_PLACEHOLDER_IMAGE_BASE "https://placeholder.kestrova.invalid/" CACHE STRING
  "Placeholder-image service base, put in front of 500x700?text=...")
set(KESTROVA_DEFAULT_PRIMARY_BASE "https://primary.sources.invalid" CACHE STRING
  "Primary chapter source site: scheme and host, no trailing slash")
set(KESTROVA_DEFAULT_PRIMARY_NAME "Martinet" CACHE STRING
  "Display name of the primary source site (log lines)")
set(KESTROVA_DEFAULT_READERAREA_HOST "readerarea.sources.invalid" CACHE STRING
  "Host (and :port) of the reader-area chapter source site")
set(KESTROVA_DEFAULT_READERAREA_NAME "Pinson" CACHE STRING
  "Display name of the reader-area source site (log lines)")
set(KESTROVA_DEFAULT_PRELOAD_HOST "preload.sources.invalid" CACHE STRING
  "Host (and :port) of the preload-script chapter source site")
set(KESTROVA_DEFAULT_PRELOAD_NAME "Loriot" CACHE STRING
  "Display name of the preload-script source site (log lines)")
set(KESTROVA_DEFAULT_DISCORD_APP_ID "" CACHE STRING
  "Discord Rich Presence application id; empty leaves the presence idle")
set(KESTROVA_DEFAULT_DEVELOPER_CREDIT "L'équipe Kestrova" CACHE STRING
  "Developer credit shown in the settings' About section")

set(KESTROVA_BUILD_SETTING_NAMES
  API_BASE WEB_ROOT COVER_BASE PLACEHOLDER_IMAGE_BASE PRIMARY_BASE PRIMARY_NAME
  READERAREA_HOST READERAREA_NAME PRELOAD_HOST PRELOAD_NAME DISCORD_APP_ID DEVELOPER_CREDIT)

foreach(name IN LISTS KESTROVA_BUILD_SETTING_NAMES)
  if(KESTROVA_DEFAULT_${name} MATCHES "[\"\\\\;]")
    message(FATAL_ERROR "KESTROVA_DEFAULT_${name} may not contain a double quote, a backslash or a semicolon")
  endif()
endforeach()

# Gives in OUT the compile definitions KESTROVA_DEFAULT_<NAME>="value" for the names given.
function(kestrova_build_setting_definitions out)
  set(defs)
  foreach(name IN LISTS ARGN)
    list(APPEND defs "KESTROVA_DEFAULT_${name}=\"${KESTROVA_DEFAULT_${name}}\"")
  endforeach()
  set(${out} "${defs}" PARENT_SCOPE)
endfunction()
