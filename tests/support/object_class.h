// A class declared like the classes of Tovrel objects (values in each object's instance buffer,
// none in the class) and one object of it, for tests that bind class variables to an object.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "comm/classes.h"
#include "foundation/cbu.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"

namespace tvltest {

// One variable of the class: size 0 declares a single element.
struct class_property {
    const char* name;
    unsigned type;
    int length;
    int size = 0;
    int low = 0;
};

struct object_class {
    int cls = 0;
    uint32_t class_group = 0;
    uint32_t object_group = 0;
    uint64_t object = 0;

    // Declares the class with the properties (its group named label) and makes the object.
    void declare(const std::vector<class_property>& properties, const char* label) {
        class_group = tvg_get(nullptr, nullptr, tvg::COMMUNICATIONS, label);
        ASSERT_NE(class_group, 0u);
        cls = gen_class(class_group, "R", 9, 1 << 16, 16, 1, 0);
        ASSERT_GT(cls, 0);
        for (const class_property& p : properties) {
            const int16_t size = static_cast<int16_t>(p.size);
            const int16_t low = static_cast<int16_t>(p.low);
            ASSERT_EQ(cre_var(cls, p.name, p.type, p.length, p.size ? &size : nullptr,
                              p.size ? &low : nullptr, p.size ? 1 : 0, nullptr, 0, 0),
                      0)
                << p.name << " " << Errmes;
        }
        s_cls* c = Class[cls];
        object_group = obj_tvg_get(nullptr, nullptr);
        ASSERT_NE(object_group, 0u);
        ASSERT_EQ(cbu_new(2, object_group, static_cast<uint32_t>(c->used), &object, label), 0);
        // The values live in the objects, not in the class.
        cbu_free(c->values);
        c->values = 0;
    }
    // Frees the class and the object.
    void release() {
        if (cls > 0) free_class(cls);
        if (object != 0) cbu_free(object);
        if (object_group != 0) freeInstanceGroup(object_group);
        cls = 0;
        object = 0;
        object_group = 0;
    }
};

}  // namespace tvltest
