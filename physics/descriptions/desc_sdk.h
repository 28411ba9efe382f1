// The root of a physics description and its file form. A file holds the record lists in a fixed
// order behind a "PhysX_SDK" header element with their counts; a file of one object (and no
// parameters) has no header: its first element is that object. The result of reading or writing
// is the type of the first element (0 with a header), or desc_failed when the stream failed.
//
// Reading trusts nothing it reads: every count is checked against the bytes left before its loop
// runs (a count the rest cannot hold fails the read), loops stop at the stream's failure, and what
// was read before a failure stays in the lists and is destroyed with the description.
//
// NX_SDK_HOLDER owns one description for the physics world's model loads.
#pragma once

#include <cstdint>

#include "physics/descriptions/desc_actor.h"
#include "physics/descriptions/desc_collection.h"
#include "physics/descriptions/desc_joint.h"
#include "physics/descriptions/desc_mesh.h"

class NX_SDK_DESC final : public desc_record {
  public:
    ~NX_SDK_DESC() override;
    // The name is not used by either.
    uint32_t write(desc_writer& s, const char* name) override;
    uint32_t read(desc_reader& s, const char* name) override;

    owned_list<desc_param> params;
    owned_list<NX_CONVEX_MESH_DESC> convex_meshes;
    owned_list<NX_TRIANGLE_MESH_DESC> triangle_meshes;
    owned_list<NX_HEIGHTFIELD_DESC> heightfields;
    owned_list<NX_CCD_SKELETON_DESC> ccd_skeletons;
    owned_list<NX_SCENE_DESC> scenes;
    owned_list<NX_COLLECTION_DESC> models;
    // Its materials, actors, joints, pair flags, effectors and cloths are the template lists.
    NX_COLLECTION_DESC template_collection;
    // Its shapes are the template shapes.
    NX_ACTOR_DESC template_actor;
};

class NX_SDK_HOLDER {
  public:
    NX_SDK_HOLDER();
    virtual ~NX_SDK_HOLDER();
    NX_SDK_HOLDER(const NX_SDK_HOLDER&) = delete;
    NX_SDK_HOLDER& operator=(const NX_SDK_HOLDER&) = delete;

    // Reads the owned description; its result.
    virtual uint32_t read(desc_reader& s);
    // A fresh empty description in place of the owned one (null when out of memory).
    virtual NX_SDK_DESC* reset();
    NX_SDK_DESC* desc() const { return desc_; }

  private:
    NX_SDK_DESC* desc_;
};
