# Parts of Burnhold's engine that stand on their own: the JTAG key file and
# its signing, the fast-download pipe and the burn and upload arithmetic.
add_library(burnhold_engine_pieces STATIC
  ${CMAKE_CURRENT_LIST_DIR}/burn_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fast_download_pipe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/jtag_key_file.cpp)
target_include_directories(burnhold_engine_pieces PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_options(burnhold_engine_pieces PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${IT_WARNINGS}>)
target_link_libraries(burnhold_engine_pieces PUBLIC download_linux imagetools_tim imagetools_base OpenSSL::Crypto fmt::fmt
  Threads::Threads)
