// thrust's OpenMP backend over a host buffer of n floats.
#pragma once

float thrust_omp_sum(const float* p, int n);
void thrust_omp_minmax(const float* p, int n, float* lo, float* hi);
void thrust_omp_fill(float* p, int n, float value);
