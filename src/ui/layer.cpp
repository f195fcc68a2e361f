// Anchors the ui library so it builds even while it has no other source.
namespace pelmo_layer_ui {}
