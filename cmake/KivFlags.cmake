# Compiler flags and sanitizer options for every target, in one place.
add_library(kiv_flags INTERFACE)
target_compile_options(kiv_flags INTERFACE -Wall -Wextra)
if(CMAKE_BUILD_TYPE MATCHES "Rel")
  target_compile_options(kiv_flags INTERFACE -O2)
endif()

if(KIV_SANITIZE)
  target_compile_options(kiv_flags INTERFACE -fsanitize=${KIV_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(kiv_flags INTERFACE -fsanitize=${KIV_SANITIZE})
endif()

if(KIV_BUILD_FUZZ)
  # Coverage instrumentation for the code under test; the fuzz targets add the driver.
  target_compile_options(kiv_flags INTERFACE -fsanitize=fuzzer-no-link)
endif()
