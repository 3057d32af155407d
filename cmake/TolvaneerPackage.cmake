# Release archive: the programs Tolvaneer, TolvaneerClient and TolvaneerCode (each when the
# project has it) and README.md, packed by CPack's ZIP generator (`cpack -G ZIP` in the build
# tree).
#
# Include it at the end of the top-level CMakeLists.txt, or inject it into the top-level
# project() call with -DCMAKE_PROJECT_INCLUDE=<this file> (the Windows build script does): the
# rules are then added once every directory of the project has been read, when the program
# targets exist (cmake_language(DEFER), CMake 3.19 or later).

function(tolvaneer_package_rules)
  foreach(program Tolvaneer TolvaneerClient TolvaneerCode)
    if(TARGET ${program})
      install(TARGETS ${program} RUNTIME DESTINATION .)
    endif()
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME Tolvaneer)
  set(CPACK_PACKAGE_VENDOR Tolvaneer)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_FILE_NAME
      Tolvaneer-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
  # Debug information stays in the build tree; the archive gets stripped executables where the
  # toolchain has a strip tool.
  set(CPACK_STRIP_FILES TRUE)
  include(CPack)
endfunction()

if(TARGET Tolvaneer)
  tolvaneer_package_rules()
elseif(CMAKE_VERSION VERSION_LESS 3.19)
  message(FATAL_ERROR "TolvaneerPackage.cmake before the targets exist needs CMake 3.19")
else()
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL tolvaneer_package_rules)
endif()
