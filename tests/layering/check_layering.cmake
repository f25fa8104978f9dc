# Fails when a lower layer includes a higher one.
#
#   cmake -DROOT=<source tree> -P check_layering.cmake
#
# A layer may include its own headers and those of the layers before it in
# the list below, never those after. Public headers (core/include/qrtcore,
# simulation/include/qrtcore, networkfree/include/qrtcore,
# model/include/qrtcore) take the layer they are
# listed under; a source or
# private header takes the layer of its folder. Private headers are named by
# their path from the library's src/ (e.g. "rules/rule_application.h"), so
# their folder gives their layer. A header or folder missing from the list
# fails the check too, so that new code gets a place in it.

if(NOT DEFINED ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source tree> -P check_layering.cmake")
endif()

# layer name, then its public headers (as included) and its folders (from
# ROOT). Graphs and maps are one layer: a graph's copy and surgery hand back
# maps, and a map reads the graphs it joins.
set(layers containers typing graphs labels notation matching rewriting rules network observables
  simulation networkfree model programs)
set(containers_headers qrtcore/containers.h qrtcore/diagnostic.h qrtcore/block_pool.h)
set(containers_folders core/src/containers)
set(typing_headers qrtcore/state_types.h qrtcore/states.h qrtcore/node_types.h qrtcore/builtins.h)
set(typing_folders core/src/typing)
set(graphs_headers qrtcore/node.h qrtcore/pattern_graph.h qrtcore/map.h)
set(graphs_folders core/src/graphs core/src/maps)
set(labels_folders core/src/labels)
set(notation_headers qrtcore/qrt2_parser.h)
set(notation_folders core/src/notation)
set(matching_headers qrtcore/ullmann.h)
set(matching_folders core/src/matching)
set(rewriting_headers qrtcore/transformations.h qrtcore/cascading_deletions.h)
set(rewriting_folders core/src/rewriting)
set(rules_headers qrtcore/molecule_declarations.h qrtcore/rule.h)
set(rules_folders core/src/rules)
set(network_headers qrtcore/network.h)
set(network_folders core/src/network)
set(observables_headers qrtcore/observable.h)
set(observables_folders core/src/observables)
# The simulation library stands on the network alone; it is listed below the
# model library so that it can never include a model header.
set(simulation_headers qrtcore/reaction_system.h qrtcore/simulation_table.h qrtcore/ode_simulation.h
  qrtcore/stochastic_simulation.h)
set(simulation_folders simulation/src)
# The network-free library stands on the core (the rules' event analysis
# included) and the simulation library's tables and units; never on the
# model library.
set(networkfree_headers qrtcore/network_free.h)
set(networkfree_folders networkfree/src)
# The model library stands on both simulation libraries: it makes a model's
# network a reaction system and the model a network-free run.
set(model_headers qrtcore/model.h qrtcore/network_export.h qrtcore/network_description.h
  qrtcore/network_kinetics.h qrtcore/model_simulation.h)
set(model_folders model/src)
set(programs_folders tools python/src)

# Public header directories, as the compiler's include path has them.
set(include_roots core/include simulation/include networkfree/include model/include)
# Private headers are named from these.
set(private_roots core/src simulation/src networkfree/src model/src)

set(rank 0)
foreach(layer IN LISTS layers)
  foreach(header IN LISTS ${layer}_headers)
    set(rank_of_${header} ${rank})
  endforeach()
  set(rank_of_layer_${layer} ${rank})
  math(EXPR rank "${rank} + 1")
endforeach()

set(failures "")

# The rank of what `#include "included"` names from `file`, or "" if it is
# nothing of this project (a system or third-party header).
function(rank_of_include file included out)
  if(DEFINED rank_of_${included})
    set(${out} ${rank_of_${included}} PARENT_SCOPE)
    return()
  endif()
  if(included MATCHES "^qrtcore/")
    set(${out} "unknown public header" PARENT_SCOPE)
    return()
  endif()
  foreach(private_root IN LISTS private_roots)
    if(EXISTS "${ROOT}/${private_root}/${included}")
      get_filename_component(folder "${private_root}/${included}" DIRECTORY)
      set(${out} "${rank_of_folder_${folder}}" PARENT_SCOPE)
      if(NOT DEFINED rank_of_folder_${folder})
        set(${out} "unknown folder ${folder}" PARENT_SCOPE)
      endif()
      return()
    endif()
  endforeach()
  # Beside the including file (a private header of its own folder).
  get_filename_component(dir "${file}" DIRECTORY)
  if(EXISTS "${dir}/${included}")
    set(${out} "same" PARENT_SCOPE)
    return()
  endif()
  set(${out} "" PARENT_SCOPE)
endfunction()

function(check_file file rank)
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  file(RELATIVE_PATH shown "${ROOT}" "${file}")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" included "${line}")
    rank_of_include("${file}" "${included}" included_rank)
    if(included_rank STREQUAL "" OR included_rank STREQUAL "same")
      continue()
    endif()
    if(NOT included_rank MATCHES "^[0-9]+$")
      list(APPEND failures "${shown}: includes \"${included}\": ${included_rank} (give it a layer in tests/layering/check_layering.cmake)")
    elseif(included_rank GREATER rank)
      list(GET layers ${rank} own_layer)
      list(GET layers ${included_rank} their_layer)
      list(APPEND failures "${shown}: layer ${own_layer} includes \"${included}\" of the higher layer ${their_layer}")
    endif()
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

foreach(layer IN LISTS layers)
  foreach(folder IN LISTS ${layer}_folders)
    set(rank_of_folder_${folder} ${rank_of_layer_${layer}})
  endforeach()
endforeach()

# Public headers.
foreach(include_root IN LISTS include_roots)
  file(GLOB headers "${ROOT}/${include_root}/qrtcore/*.h")
  foreach(header IN LISTS headers)
    get_filename_component(name "${header}" NAME)
    if(NOT DEFINED rank_of_qrtcore/${name})
      list(APPEND failures "${include_root}/qrtcore/${name}: a public header with no layer (give it one in tests/layering/check_layering.cmake)")
      continue()
    endif()
    check_file("${header}" ${rank_of_qrtcore/${name}})
  endforeach()
endforeach()

# Sources and private headers, by folder; every folder under a private root
# must have a layer.
foreach(private_root IN LISTS private_roots)
  file(GLOB_RECURSE sources "${ROOT}/${private_root}/*.cpp" "${ROOT}/${private_root}/*.h")
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH relative "${ROOT}" "${source}")
    get_filename_component(folder "${relative}" DIRECTORY)
    if(NOT DEFINED rank_of_folder_${folder})
      list(APPEND failures "${relative}: the folder ${folder} has no layer (give it one in tests/layering/check_layering.cmake)")
      continue()
    endif()
    check_file("${source}" ${rank_of_folder_${folder}})
  endforeach()
endforeach()

# The programs: anything may be included from there, but each file must be
# readable as a source of the top layer.
foreach(folder IN LISTS programs_folders)
  file(GLOB_RECURSE sources "${ROOT}/${folder}/*.cpp" "${ROOT}/${folder}/*.h")
  foreach(source IN LISTS sources)
    check_file("${source}" ${rank_of_layer_programs})
  endforeach()
endforeach()

if(failures)
  list(JOIN failures "\n  " shown)
  message(FATAL_ERROR "layering broken:\n  ${shown}")
endif()
message(STATUS "layering holds")
