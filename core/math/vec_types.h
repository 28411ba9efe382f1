// The shared numeric types: vectors, angles and matrices, named as the archive tags name them.
//
// A `matrix` is 4 x 4 floats in rows: rows 0 to 2 hold the axes, row 3 the translation, and points
// are transformed as row vectors (v * M). A `matrix_43T` is three rows of four floats. Everything is
// single precision and plain data (bytewise copyable).
#pragma once

#include <cmath>
#include <cstdint>

struct vec2f {
    float x, y;
};

struct vec3f {
    float x, y, z;
};

struct vec4f {
    float x, y, z, w;
};

struct vec3i {
    int32_t x, y, z;
};

struct vec4i {
    int32_t x, y, z, w;
};

struct vec4s16 {
    int16_t x, y, z, w;
};

struct ang2f {
    float pitch, yaw;
};

struct ang3f {
    float pitch, yaw, roll;
};

struct matrix {
    float m[4][4];

    float* operator[](int r) { return m[r]; }
    const float* operator[](int r) const { return m[r]; }

    // A function-local identity, built on first call.
    static const matrix& identity();
    // View matrix from an eye position, a unit direction and an up vector.
    static matrix& build_view(matrix& out, const vec3f& eye, const vec3f& dir, const vec3f& up);
    // The pure rotation of three angles (see matrix43_set_angles), translation cleared.
    static matrix& set_euler(matrix& out, float a, float b, float c);
    // Angles back from the rows of a rotation; for a in [-pi/2, pi/2] the ones set_euler was given.
    static void get_euler(float& a, float& b, float& c, const float* r0, const float* r1, const float* r2);
};

struct matrix_43T {
    float m[3][4];

    float* operator[](int r) { return m[r]; }
    const float* operator[](int r) const { return m[r]; }

    static const matrix_43T& identity();
};

static_assert(sizeof(vec3f) == 12 && sizeof(vec4f) == 16 && sizeof(matrix) == 64 && sizeof(matrix_43T) == 48);

// ---- small vector helpers --------------------------------------------------------------------

inline vec3f operator+(vec3f a, vec3f b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline vec3f operator-(vec3f a, vec3f b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline vec3f operator*(vec3f a, float s) {
    return {a.x * s, a.y * s, a.z * s};
}
inline float dot(vec3f a, vec3f b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline vec3f cross(vec3f a, vec3f b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float length(vec3f a) {
    return std::sqrt(dot(a, a));
}

inline vec4f operator+(vec4f a, vec4f b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w};
}
inline vec4f operator-(vec4f a, vec4f b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w};
}
inline vec4f operator*(vec4f a, float s) {
    return {a.x * s, a.y * s, a.z * s, a.w * s};
}
inline vec3f xyz(vec4f a) {
    return {a.x, a.y, a.z};
}

// The processor's reciprocal square root refined by one Newton step: r * (3 - s * r^2) / 2.
float rsqrt_nr(float s);
