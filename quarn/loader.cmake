# The main module (entry and sensor loop, loading procedure, tick and prompts) and the six
# builds quarn001 to quarn006, one per configuration variant.

# The tick service and the prompts stand alone, so that they can be tried on the machine.
add_library(quarn_tick_prompts STATIC
  ${CMAKE_CURRENT_LIST_DIR}/main_tick.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main_prompts.cpp)

# Forcing the sensor into the KOVA protocol and the waits it is built from, and reading back
# what it stores, shared with the other programs on this module; the build supplies the idle
# step of its waits (IdleWhenQuiet).
add_library(quarn_contact STATIC ${CMAKE_CURRENT_LIST_DIR}/main_contact.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main_readback.cpp)

# The lines of the record of passes, shared with the other programs on this module.
add_library(quarn_log_line STATIC ${CMAKE_CURRENT_LIST_DIR}/main_log_line.cpp)

# One pass of the load.
add_library(quarn_loading STATIC ${CMAKE_CURRENT_LIST_DIR}/main_loading.cpp)
target_link_libraries(quarn_loading PUBLIC quarn_contact)

set(quarn_real_stamp ${PROJECT_BINARY_DIR}/quarn/main_stamp_real.cpp)
if(QUARN_REAL_BUILD_STAMP)
  add_custom_target(quarn_build_stamp
    COMMAND ${CMAKE_COMMAND} -DTEMPLATE=${CMAKE_CURRENT_LIST_DIR}/main_stamp.cpp.in
            -DOUTPUT=${quarn_real_stamp} -P ${CMAKE_CURRENT_LIST_DIR}/main_stamp.cmake
    BYPRODUCTS ${quarn_real_stamp}
    COMMENT "Stamping the build time")
endif()

# quarn_add_loader(NAME VARIANT IDLE_SOURCE): one loader build of configuration VARIANT;
# IDLE_SOURCE supplies IdleWhenQuiet (the benchmark builds one that never idles).
function(quarn_add_loader name variant idle_source)
  # The stamp each delivered build carries, by variant: date, time.
  set(stamp_1 "May 28 1996" "14:11:09")
  set(stamp_2 "Sep 30 1996" "11:23:48")
  set(stamp_3 "Sep 30 1996" "11:19:40")
  set(stamp_4 "May 28 1996" "14:46:01")
  set(stamp_5 "May 28 1996" "14:18:18")
  set(stamp_6 "Sep 30 1996" "11:34:15")
  if(QUARN_REAL_BUILD_STAMP)
    set(stamp ${PROJECT_BINARY_DIR}/quarn/main_stamp_real.cpp)
  else()
    list(GET stamp_${variant} 0 QUARN_STAMP_DATE)
    list(GET stamp_${variant} 1 QUARN_STAMP_TIME)
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${name}_stamp.cpp)
    configure_file(${PROJECT_SOURCE_DIR}/quarn/main_stamp.cpp.in ${stamp} @ONLY)
  endif()
  add_executable(${name} ${PROJECT_SOURCE_DIR}/quarn/main_entry.cpp
    ${PROJECT_SOURCE_DIR}/quarn/main_log.cpp ${idle_source} ${stamp})
  target_compile_definitions(${name} PRIVATE QUARN_VARIANT=${variant})
  # The library calls back into the parser's hooks and the platform: resolved as one group.
  target_link_libraries(${name} PRIVATE quarn_loading quarn_log_line quarn_tick_prompts
    quarn_config${variant}
    "$<LINK_GROUP:RESCAN,quarn_parser,platform,gpslib>" pc)
  # On the host machine the built-in sensor model can be plugged in (QUARN_COM1=sensor).
  if(NOT QUARN_DOS)
    target_link_libraries(${name} PRIVATE sensor_plug)
  endif()
  if(QUARN_REAL_BUILD_STAMP)
    add_dependencies(${name} quarn_build_stamp)
  endif()
endfunction()

foreach(variant RANGE 1 6)
  quarn_add_loader(quarn00${variant} ${variant} ${CMAKE_CURRENT_LIST_DIR}/main_idle.cpp)
endforeach()
