#pragma once

// The process's CPU time (user + system) as Windows counts it, in ms (-1 when unknown). Under Wine
// it moves in the kernel's 10 ms ticks: the parent's figures from /proc are finer.
double processCpuMs();
