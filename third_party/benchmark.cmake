# Google Benchmark 1.7.1 from Debian 12's orig tarball, for every build:
# Debian's own library is built without NDEBUG, so every run printed
# "Library was built as DEBUG" and its timing loop ran unoptimised. It is
# compiled optimised and with NDEBUG here whatever the preset's build type
# (the code under measurement keeps the preset's flags).
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/unpack.cmake)

vokar_unpack(benchmark_1.7.1.orig.tar.gz 6430e4092653380d9dc4ccb45a1e2dc9259d581f4866dc0759713126056bc1d7)
set(benchmark_dir ${VOKAR_TP_SRC}/benchmark-1.7.1)
file(GLOB benchmark_sources ${benchmark_dir}/src/*.cc)
list(FILTER benchmark_sources EXCLUDE REGEX "benchmark_main\\.cc$")
add_library(vokar_benchmark STATIC ${benchmark_sources})
vokar_third_party(vokar_benchmark)
target_compile_options(vokar_benchmark PRIVATE -O2)
target_include_directories(vokar_benchmark SYSTEM PUBLIC ${benchmark_dir}/include)
target_compile_definitions(vokar_benchmark PUBLIC BENCHMARK_STATIC_DEFINE PRIVATE HAVE_STD_REGEX NDEBUG)
if(WIN32)
  target_link_libraries(vokar_benchmark PUBLIC shlwapi)
endif()
target_link_libraries(vokar_benchmark PUBLIC Threads::Threads)
add_library(benchmark::benchmark ALIAS vokar_benchmark)
