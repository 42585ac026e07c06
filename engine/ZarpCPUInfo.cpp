/*
 * Queries x86 processors at run time and answers a constant elsewhere.
 */
#include "engine/ZarpCPUInfo.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

bool ZarpCPUInfo::HasSSE() {
#if defined(__i386__) || defined(__x86_64__)
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  // Zero means leaf 1 is unsupported, leaving edx unfilled.
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  return (edx & bit_SSE) != 0;
#else
  return true;
#endif
}
