/* A kernel driver for the tests under Wine that offers the device of the port driver,
 * "\\.\LptAccessAgent", with its two control codes over pair buffers. Wine cannot reach
 * port hardware, so the driver keeps one port in memory, at $378, that behaves like a
 * standard parallel port in its simplest mode: the data and control registers read back
 * what was written, the status register reads the idle input pins ($7F) and ignores
 * writes; every register of the other bases reads $FF and ignores writes. */
#include <ddk/wdm.h>

#define IOCTL_READ_PORTS 0x220050
#define IOCTL_WRITE_PORTS 0x220060

static UCHAR gData;
static UCHAR gControl;
static UNICODE_STRING gDeviceName;
static UNICODE_STRING gLinkName;

/* The register name byte: bits 7-4 select the base (2 is $378), bits 2-0 the offset. */
static BOOLEAN IsPort378(UCHAR code) {
    return (code >> 4) == 2;
}

static UCHAR ReadRegister(UCHAR code) {
    if (!IsPort378(code))
        return 0xFF;
    switch (code & 7) {
    case 0:
        return gData;
    case 1:
        return 0x7F;
    case 2:
        return gControl;
    default:
        return 0xFF;
    }
}

static void WriteRegister(UCHAR code, UCHAR value) {
    if (!IsPort378(code))
        return;
    if ((code & 7) == 0)
        gData = value;
    else if ((code & 7) == 2)
        gControl = value;
}

static NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

static NTSTATUS DispatchOpenClose(PDEVICE_OBJECT device, PIRP irp) {
    (void)device;
    return Complete(irp, STATUS_SUCCESS, 0);
}

/* Buffered transfer: the pairs arrive in the system buffer, and for a read the same number
 * of bytes goes back into the caller's output buffer. Any other code, an empty or odd-sized
 * buffer, or a read whose output buffer is smaller fails the call. */
static NTSTATUS DispatchControl(PDEVICE_OBJECT device, PIRP irp) {
    (void)device;
    const PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    const ULONG inSize = stack->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG outSize = stack->Parameters.DeviceIoControl.OutputBufferLength;
    UCHAR* pairs = (UCHAR*)irp->AssociatedIrp.SystemBuffer;
    if ((code != IOCTL_READ_PORTS && code != IOCTL_WRITE_PORTS) || inSize == 0 || inSize % 2 != 0 || !pairs)
        return Complete(irp, STATUS_INVALID_PARAMETER, 0);
    if (code == IOCTL_READ_PORTS) {
        if (outSize < inSize)
            return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
        for (ULONG i = 0; i < inSize; i += 2)
            pairs[i + 1] = ReadRegister(pairs[i]);
        return Complete(irp, STATUS_SUCCESS, inSize);
    }
    for (ULONG i = 0; i < inSize; i += 2)
        WriteRegister(pairs[i], pairs[i + 1]);
    return Complete(irp, STATUS_SUCCESS, 0);
}

static void DriverUnload(PDRIVER_OBJECT driver) {
    IoDeleteSymbolicLink(&gLinkName);
    IoDeleteDevice(driver->DeviceObject);
}

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
    (void)registryPath;
    RtlInitUnicodeString(&gDeviceName, L"\\Device\\LptAccessAgent");
    RtlInitUnicodeString(&gLinkName, L"\\DosDevices\\LptAccessAgent");
    PDEVICE_OBJECT device = NULL;
    NTSTATUS status = IoCreateDevice(driver, 0, &gDeviceName, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
    if (!NT_SUCCESS(status))
        return status;
    status = IoCreateSymbolicLink(&gLinkName, &gDeviceName);
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(device);
        return status;
    }
    driver->MajorFunction[IRP_MJ_CREATE] = DispatchOpenClose;
    driver->MajorFunction[IRP_MJ_CLOSE] = DispatchOpenClose;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchControl;
    driver->DriverUnload = DriverUnload;
    return STATUS_SUCCESS;
}
