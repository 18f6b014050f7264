// Session logic of the remote subsystem.
