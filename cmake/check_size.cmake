# Fails when FILE is larger than LIMIT bytes (the stub's size budget; see
# src/CMakeLists.txt).
file(SIZE "${FILE}" size)
if(size GREATER LIMIT)
  math(EXPR over "${size} - ${LIMIT}")
  message(FATAL_ERROR "${FILE} is ${size} bytes, ${over} more than its limit of ${LIMIT}: "
                      "find what grew in the link map (-Wl,-Map) before raising ZEP_STUB_SIZE_LIMIT")
endif()
message(STATUS "${FILE}: ${size} bytes (limit ${LIMIT})")
