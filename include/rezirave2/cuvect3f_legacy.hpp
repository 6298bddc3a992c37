// The 3x3 routines on plain arrays of nine floats (column-major, element
// (i, j) at index i + 3j), the float overloads of the double routines in
// cuvect3.hpp with the same formulas and orders. Callable from host and
// device code. Every pointer must address nine elements; only mat3f_copy
// tests for null.
#pragma once

#include "rezirave2.hpp"
#include "cuvect3.hpp"
#include "cuvect3f.hpp"

#include <cmath>

namespace zozerar {

// Transposes a in place.
__host__ __device__ inline void mat3f_transpose(float* a) { mat3_detail::flat_transpose(a); }

// dst[k] = src[k] for k = 0 to 8 in increasing order; nothing if either is null.
__host__ __device__ inline void mat3f_copy(float* dst, const float* src) { mat3_detail::flat_copy(dst, src); }

// Determinant of a; subtracts its negative terms in another order than
// cumat3f::det, so the two can differ in the last place.
__host__ __device__ inline float mat3f_det(float* a) { return mat3_detail::flat_det(a); }

// Replaces a by its inverse, each cofactor divided by mat3f_det(a) (a true
// division, unlike cumat3f::inverse). No singular test: a zero determinant
// gives signed infinities and NaNs.
__host__ __device__ inline void mat3f_inverse(float* a) { mat3_detail::flat_inverse(a); }

// a v, each element accumulated from 0.
__host__ __device__ inline cuvect3f mat3f_mult(float* a, const cuvect3f& v)
{
    return vect_detail::product_from_zero<3>(a, v);
}

// c = a b; c may be the same array as a or b.
__host__ __device__ inline void mat3f_mult(float* a, float* b, float* c) { vect_detail::product_from_zero<3>(a, b, c); }

// Writes the matrix of hodge_dual(v) into a.
__host__ __device__ inline void mat3f_hodgedual(const cuvect3f& v, float* a)
{
    mat3_detail::hodge_matrix(v.x, v.y, v.z, a);
}

// Writes the vector of the antisymmetric part of a into v.
__host__ __device__ inline void mat3f_hodgedual(float* a, cuvect3f& v) { mat3_detail::hodge_vector(a, v.x, v.y, v.z); }

// Writes the matrix of rotmat_from_axisangle(axis, theta) into out, its sums
// in another order (the last place may differ); the identity for an axis
// that normalises to zero.
__host__ __device__ inline void mat3f_rot_from_axisangle(cuvect3f axis, float theta, float* out)
{
    axis = cuvect3f_normalize(axis);
    float h[9];
    mat3_detail::hodge_matrix(axis.x, axis.y, axis.z, h);
    mat3_detail::flat_rotation(h, ::sinf(theta), ::cosf(theta), out);
}

}  // namespace zozerar
