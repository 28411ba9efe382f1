// The shader subsystem's part of the device start: the constant buffers and sampler states, the
// shader manager with its package, "render_subst_all" and the main effects with their input
// layouts. shaders_install_device_start installs it into the device (before the device starts);
// the video player's start belongs to another subsystem and does nothing here; the per-frame shared
// constants are the front end's.
#pragma once

class device_start_services;

// The process's one instance (it lives until exit).
device_start_services& shaders_device_start();
void shaders_install_device_start();
