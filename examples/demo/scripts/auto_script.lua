-- Runs first: what the installer records about itself.
demo_steps = {}
