# Run by ctest before the tests (see kx_discover_tests): lists the cases of one test program and
# writes the ctest file that runs them, one ctest test per gtest suite, so that a program starts
# once per suite rather than once per case. A suite of more than KX_MAX_CASES cases is split
# into parts of about equal size, named <suite>.<n>of<parts>, so that ctest -j can spread it.
# Each test's COST (its cases times KX_CASE_COST) lets ctest start the long ones first.
#
# Inputs: KX_CMAKE (the cmake program), KX_EXE, KX_CTEST_FILE, KX_WORKDIR, KX_ENV (a list), KX_MAX_CASES, KX_CASE_COST,
# KX_TIMEOUT (the seconds allowed to one case: a test gets that times its cases, and never
# less than ctest's own default).

if(NOT KX_MAX_CASES)
  set(KX_MAX_CASES 40)
endif()
if(NOT KX_CASE_COST)
  set(KX_CASE_COST 1)
endif()

function(kx_group_write line)
  file(APPEND "${KX_CTEST_FILE}.new" "${line}\n")
endfunction()

# Brackets quote any text in the generated file.
function(kx_group_quote out text)
  set(${out} "[==[${text}]==]" PARENT_SCOPE)
endfunction()

function(kx_group_add name filter cases)
  kx_group_quote(qname "${name}")
  kx_group_quote(qexe "${KX_EXE}")
  kx_group_quote(qfilter "--gtest_filter=${filter}")
  kx_group_quote(qdir "${KX_WORKDIR}")
  kx_group_quote(qenv "${KX_ENV}")
  math(EXPR cost "${cases} * ${KX_CASE_COST}")
  math(EXPR timeout "${cases} * ${KX_TIMEOUT}")
  if(timeout LESS 1500)
    set(timeout 1500)
  endif()
  kx_group_write("add_test(${qname} ${qexe} ${qfilter})")
  kx_group_write("set_tests_properties(${qname} PROPERTIES WORKING_DIRECTORY ${qdir} ENVIRONMENT ${qenv} COST ${cost} TIMEOUT ${timeout} SKIP_RETURN_CODE 77)")
endfunction()

file(WRITE "${KX_CTEST_FILE}.new" "")
execute_process(COMMAND "${KX_CMAKE}" -E env ${KX_ENV} "${KX_EXE}" --gtest_list_tests
                WORKING_DIRECTORY "${KX_WORKDIR}" TIMEOUT 600
                OUTPUT_VARIABLE listing ERROR_VARIABLE listing_errors RESULT_VARIABLE listed)
get_filename_component(program "${KX_EXE}" NAME)
if(NOT listed EQUAL 0)
  # A program that cannot list its cases fails as a test of its own name, with its output.
  kx_group_quote(qname "${program}")
  kx_group_quote(qexe "${KX_EXE}")
  kx_group_write("add_test(${qname} ${qexe} --gtest_list_tests)")
  file(RENAME "${KX_CTEST_FILE}.new" "${KX_CTEST_FILE}")
  return()
endif()

# The listing: a suite line "Suite." (a comment may follow), then its cases indented by two.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE " *#.*$" "" line "${line}")
  if(line MATCHES "^([^ ].*)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set("cases_${suite}" "")
  elseif(line MATCHES "^  ([^ ]+)$" AND DEFINED suite)
    list(APPEND "cases_${suite}" "${CMAKE_MATCH_1}")
  endif()
endforeach()

foreach(suite IN LISTS suites)
  set(cases ${cases_${suite}})
  list(LENGTH cases count)
  if(count EQUAL 0)
    continue()
  endif()
  if(count LESS_EQUAL KX_MAX_CASES)
    kx_group_add("${suite}" "${suite}.*" ${count})
    continue()
  endif()
  math(EXPR parts "(${count} + ${KX_MAX_CASES} - 1) / ${KX_MAX_CASES}")
  set(first 0)
  foreach(part RANGE 1 ${parts})
    # Parts differ by one case at most: the first ones take the remainder.
    math(EXPR size "${count} / ${parts}")
    math(EXPR rest "${count} % ${parts}")
    if(part LESS_EQUAL rest)
      math(EXPR size "${size} + 1")
    endif()
    math(EXPR last "${first} + ${size} - 1")
    set(filter "")
    foreach(i RANGE ${first} ${last})
      list(GET cases ${i} case)
      list(APPEND filter "${suite}.${case}")
    endforeach()
    string(JOIN ":" filter ${filter})
    kx_group_add("${suite}.${part}of${parts}" "${filter}" ${size})
    math(EXPR first "${last} + 1")
  endforeach()
endforeach()
file(RENAME "${KX_CTEST_FILE}.new" "${KX_CTEST_FILE}")
