#pragma once

// Processor feature query of the start-up check. No data; never instantiated.
class ZarpCPUInfo {
 public:
  ZarpCPUInfo() = default;

  // True when the processor reports SSE: CPUID leaf 1, EDX bit 25 on x86.
  // Every x86-64 processor has it; other processors answer true, since the
  // image code has plain paths for them.
  static bool HasSSE();
};
