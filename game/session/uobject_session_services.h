// What the entity base asks of the session above it: the replicated object actions go to the
// network session's sender, the camera position is the view of the running level. The AI map is not
// built yet, so no entity stands on its ground graph and no level vertex has an AI map vertex.
#pragma once

class uobject_services;

// The game library's start installs it (uobject_set_services); it lives as long as the process.
uobject_services& uobject_session_services();
