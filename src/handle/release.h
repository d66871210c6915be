// Giving a handle back. A free from inside one of the handle's own calls or
// callbacks cannot finish there: the decoder frees a port only from another
// thread than its own, and the calling frames still use the record. Such a
// release is completed by the plugin's release thread once every thread has
// left the handle; Play_Fini completes the releases still pending.
#pragma once

// Completes every pending release, waiting for the release thread to end.
// Not from inside a handle.
void CompletePendingReleases() noexcept;
