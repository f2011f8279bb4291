-- Runs first: facts the other scripts use.
demo_steps = {"auto_script loaded"}
