# Instruction-set variants: each variant source is compiled for one wider instruction set
# and only called after Core/CpuFeatures.h has said the processor has it. Every other
# source stays at the x86-64 baseline (SSE2).
#
#   ombrix_isa_sources(<target> <sse41|avx|avx2|avx512> <file>...)
#
# Floating-point contraction is off in every file (see the top-level CMakeLists.txt), so
# no variant fuses a multiply and an add that the baseline rounds twice.
function(ombrix_isa_sources target isa)
  if(isa STREQUAL "sse41")
    set(flags -msse4.1)
  elseif(isa STREQUAL "avx")
    set(flags -mavx)
  elseif(isa STREQUAL "avx2")
    set(flags -mavx2)
  elseif(isa STREQUAL "avx512")
    set(flags -mavx512f)
  else()
    message(FATAL_ERROR "ombrix_isa_sources: unknown instruction set '${isa}'")
  endif()
  target_sources(${target} PRIVATE ${ARGN})
  set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "${flags}")
endfunction()

# The file names that mark a variant source: Name<Isa>.cpp.
set(OMBRIX_ISA_SOURCE_PATTERN "(Sse41|Avx|Avx2|Avx512)\\.cpp$")
