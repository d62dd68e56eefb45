# The parser module: command line and run settings, the image and its packets, report
# handling. The image tables are separate libraries so that each build links exactly one.
add_library(quarn_parser STATIC
  ${CMAKE_CURRENT_LIST_DIR}/parser_cmdline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/parser_image.cpp
  ${CMAKE_CURRENT_LIST_DIR}/parser_reports.cpp)
target_link_libraries(quarn_parser PUBLIC gpslib)

foreach(variant RANGE 1 6)
  add_library(quarn_config${variant} STATIC ${CMAKE_CURRENT_LIST_DIR}/config_variant${variant}.cpp)
endforeach()
