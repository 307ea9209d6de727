# Installs the built kit into a temporary prefix, checks the includes of every installed header,
# then builds and runs the consumer program through find_package(Orvex) (beside its build and
# again from its own installed prefix) and through pkg-config, each time with the resource folder
# that the package names copied where the program looks for it. Arguments: BUILD_DIR, SOURCE_DIR
# (this folder), CXX, SANITIZE, SANITIZE_THREAD, EXPECTED (the line the program must print).
string(RANDOM LENGTH 10 tag)
set(work /tmp/orvex-install-${tag})
set(prefix ${work}/prefix)

function(fail message)
  file(REMOVE_RECURSE ${work})
  message(FATAL_ERROR "${message}")
endfunction()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    fail("failed (${status}): ${ARGN}\n${out}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# Installed headers include only the standard library, POSIX headers, the JSON library that the
# interface is written with, and other installed headers.
file(GLOB_RECURSE headers ${prefix}/include/*.hpp ${prefix}/include/*.h)
if(NOT headers)
  fail("no header was installed")
endif()
set(allowed "^(nlohmann/[a-z_]+\\.hpp|[a-z_]+|stddef\\.h|stdint\\.h|unistd\\.h|sys/un\\.h|sys/types\\.h)$")
foreach(header IN LISTS headers)
  file(STRINGS ${header} lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS lines)
    if(line MATCHES "<([^>]+)>")
      if(NOT CMAKE_MATCH_1 MATCHES "${allowed}")
        fail("${header} includes <${CMAKE_MATCH_1}>")
      endif()
    elseif(line MATCHES "\"([^\"]+)\"")
      if(NOT EXISTS ${prefix}/include/orvex/${CMAKE_MATCH_1})
        fail("${header} includes \"${CMAKE_MATCH_1}\", which is not installed")
      endif()
    endif()
  endforeach()
endforeach()

# The resource folder as installed; both the package and the pkg-config file must name it.
set(resources ${prefix}/share/orvex/OrvexKit_OrvexCore.bundle)
if(NOT EXISTS ${resources}/Scripts/orvex-bundle.js)
  fail("the resource folder was not installed at ${resources}")
endif()
file(REAL_PATH ${resources} resources)
function(expect_resources what folder)
  file(REAL_PATH "${folder}" real)
  if(NOT real STREQUAL resources)
    fail("${what} names the resource folder \"${folder}\", not ${resources}")
  endif()
endfunction()

function(expect_version what)
  if(NOT output STREQUAL "${EXPECTED}\n")
    fail("${what} printed \"${output}\", not \"${EXPECTED}\"")
  endif()
endfunction()

set(flags "")
if(SANITIZE)
  set(flags "-fsanitize=address,undefined")
elseif(SANITIZE_THREAD)
  set(flags "-fsanitize=thread")
endif()

# Through the CMake package.
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${work}/cmake-build -G Ninja
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_INSTALL_PREFIX=${work}/app "-DCMAKE_CXX_FLAGS=${flags}" "-DCMAKE_EXE_LINKER_FLAGS=${flags}")
file(READ ${work}/cmake-build/resource-dir.txt named)
expect_resources("Orvex_RESOURCE_DIR" "${named}")
run(${CMAKE_COMMAND} --build ${work}/cmake-build)
run(${work}/cmake-build/consumer ${work}/drafts-built)
expect_version("the CMake consumer")
# Installed into the application's own prefix, where it finds the folder in ../share/orvex.
run(${CMAKE_COMMAND} --install ${work}/cmake-build)
file(REMOVE_RECURSE ${work}/cmake-build)
run(${work}/app/bin/consumer ${work}/drafts-installed)
expect_version("the installed CMake consumer")

# Through pkg-config.
file(GLOB pcfile ${prefix}/lib*/pkgconfig/orvex.pc ${prefix}/lib/*/pkgconfig/orvex.pc)
if(NOT pcfile)
  fail("no orvex.pc was installed")
endif()
get_filename_component(pcdir ${pcfile} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pcdir})
run(pkg-config --variable=resourcedir orvex)
string(STRIP "${output}" named)
expect_resources("orvex.pc's resourcedir" "${named}")
run(pkg-config --cflags --libs orvex)
string(STRIP "${output}" pkgflags)
separate_arguments(pkgflags UNIX_COMMAND "${pkgflags}")
separate_arguments(extra UNIX_COMMAND "${flags}")
file(MAKE_DIRECTORY ${work}/pc-build)
run(${CXX} -std=c++20 ${extra} ${SOURCE_DIR}/main.cpp -o ${work}/pc-build/consumer ${pkgflags})
run(${CMAKE_COMMAND} -E copy_directory ${named} ${work}/pc-build/OrvexKit_OrvexCore.bundle)
run(${work}/pc-build/consumer ${work}/drafts-pc)
expect_version("the pkg-config consumer")

file(REMOVE_RECURSE ${work})
