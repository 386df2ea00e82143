# Replaces the launcher once it has exited: waits for the launcher and the companion engine to
# end, clears the staging and backup folders of earlier updates, unpacks the archive into a
# staging folder, backs the current executable up, copies the new one into a folder of its own
# made afresh in the install folder and starts it from there, told the path it will live at. The
# new launcher takes the launcher's name, in one rename (a running program's file can be
# renamed), only once it says that its window shows the page; "OK" goes to update-result.txt
# only then (the backup stays). Until then the old launcher stays at its name: a kill at any
# moment leaves there a launcher that has shown its page on this machine. When something failed,
# or the new launcher ends or says nothing in time, it is ended with every copy of it the player
# opened meanwhile, the reason is recorded, this attempt's copies are removed and the old
# launcher is started again. A new launcher whose window the player closed, or that something
# ended from outside (a logoff, a kill), before it showed its page is no failed build: the
# outcome says which, and the old launcher, at its name, is not started against that (the
# launcher tries the version once more, and holds it when that try ends either way too, see
# $outsideEnds).
#
# -Launcher names the file the launcher runs from, in the install folder, whatever the player
# called it; that file is replaced and started (without it: OmbrevaleLauncher.exe there).
#
# The archive and the staged copy go once the new launcher is copied, before it starts: the
# engine it writes at its first start takes their room.
#
# The update turn: the locks on the data folder and the install folder that the launcher held
# from its download on. Windows hands no lock over to a script, so the updater takes them itself
# as soon as the launcher has ended, and holds them to its end: no other launcher starts an
# update on either folder, or reads this one's outcome before it is written, meanwhile.
#
# In the install folder, which other accounts may be able to write, the updater uses no name of
# its own there but a folder it makes afresh and then removes: nothing planted beforehand at any
# name is written through, followed or removed.
#
# In the state folder the staging and backup folders keep their clock-stamped names but are made
# by this run, for this account alone: whatever stands at such a name (another account may have
# put it there while the folder was open to others) is set aside as it is, <name>.set-aside-<n>,
# and neither used, read, followed nor removed. Earlier folders are removed only when they are
# this account's own throughout. The outcome is put in place whole, never written through a link.
#
# The new launcher says, in the progress file it is given, that it is starting and then that it
# is still on its way; one that does gets its time to show its page. Only one that says nothing,
# goes silent, or ends is given up.
param(
  [Parameter(Mandatory = $true)][string]$Archive,
  [Parameter(Mandatory = $true)][string]$Destination,
  [Parameter(Mandatory = $true)][int]$LauncherId,
  [Parameter(Mandatory = $true)][string]$StateDirectory,
  [string]$Launcher = ''
)

$ErrorActionPreference = 'Stop'

# The new launcher's entry at the top of the archive (and in the backup folder).
$StagedFile = 'OmbrevaleLauncher.exe'
$EngineFile = 'OmbrevaleEngine.exe'
$LockFile = '.ombrevale-update.lock'
# The folder this updater makes in the install folder: its prefix, then random letters.
$WorkPrefix = '.ombrevale-update-work.'
# How long the old launcher and the engine may take to end.
$LauncherWaitSeconds = 300
$EngineWaitSeconds = 30
# How long the new launcher may say nothing: before it first says it is starting, and between
# its words while it comes up.
$ConfirmWaitSeconds = 60
# How long a new launcher that keeps saying it is on its way may take to show its page: a busy
# machine's first start included.
$PageWaitSeconds = 600
# How long a new launcher that is ended may take to go before it is killed, and how long a
# killed one may take to be gone.
$EndWaitSeconds = 5
$KillWaitSeconds = 30

$Destination = [System.IO.Path]::GetFullPath($Destination)
$StateDirectory = [System.IO.Path]::GetFullPath($StateDirectory)
# The launcher's own file lies in the install folder itself.
if ($Launcher) {
  $Launcher = [System.IO.Path]::GetFullPath($Launcher)
  $launcherFolder = [System.IO.Path]::GetDirectoryName($Launcher).TrimEnd('\', '/')
  if ($launcherFolder -ine $Destination.TrimEnd('\', '/')) { exit 1 }
  $launcherPath = $Launcher
} else {
  $launcherPath = Join-Path $Destination 'OmbrevaleLauncher.exe'
}

$backupDir = Join-Path $StateDirectory ('before-update-' + (Get-Date -Format 'yyyyMMdd-HHmmss'))
$stageDir = Join-Path $StateDirectory ('update-stage-' + (Get-Date -Format 'yyyyMMdd-HHmmss'))
$resultFile = Join-Path $StateDirectory 'update-result.txt'
$confirmFile = Join-Path $StateDirectory 'update-confirmation.txt'
$progressFile = Join-Path $StateDirectory 'update-progress.txt'
# Whether this run made the staging and the backup folder (only those are ever removed).
$stageMade = $false
$backupMade = $false
$locks = New-Object System.Collections.Generic.List[System.IO.FileStream]
$launcherStillRunning = $false
$turnTakenElsewhere = $false
$newLauncherKept = $false
$started = $null
# How the new launcher on trial ended (Wait-Confirmation), and whether it said its window was
# closed.
$endedBy = $null
$closed = $false
# This run's folder in the install folder, and the identity of the new launcher's file once it
# is made: its processes are known by the file itself, whatever its name.
$work = $null
$newFile = $null

# A file's identity: its volume and its index on the volume, as the file system tells them; a
# rename that replaces the entry at the new name in one step; one that never replaces an entry;
# and a folder made only where nothing stands.
Add-Type -TypeDefinition @"
using System;
using System.ComponentModel;
using System.IO;
using System.Runtime.InteropServices;
using Microsoft.Win32.SafeHandles;
public static class OmbrevaleFileIdentity {
  [StructLayout(LayoutKind.Sequential)]
  struct Information {
    public uint Attributes, CreatedLow, CreatedHigh, AccessedLow, AccessedHigh, WrittenLow,
        WrittenHigh, Volume, SizeHigh, SizeLow, Links, IndexHigh, IndexLow;
  }
  [DllImport("kernel32.dll", SetLastError = true)]
  static extern bool GetFileInformationByHandle(SafeFileHandle file, out Information information);
  public static string Of(string path) {
    using (FileStream file = new FileStream(path, FileMode.Open, FileAccess.Read,
                                            FileShare.ReadWrite | FileShare.Delete)) {
      Information information;
      if (!GetFileInformationByHandle(file.SafeFileHandle, out information)) return null;
      return information.Volume + ":" + information.IndexHigh + ":" + information.IndexLow;
    }
  }
  [DllImport("kernel32.dll", SetLastError = true, CharSet = CharSet.Unicode)]
  static extern bool MoveFileEx(string from, string to, uint flags);
  const uint ReplaceExisting = 0x1, WriteThrough = 0x8;
  public static void Rename(string from, string to) {
    if (!MoveFileEx(from, to, ReplaceExisting | WriteThrough))
      throw new Win32Exception(Marshal.GetLastWin32Error());
  }
  // Moves the entry itself (a link or junction is moved, not what it leads to); fails where an
  // entry stands at the new name.
  public static void RenameWithoutReplacing(string from, string to) {
    if (!MoveFileEx(from, to, 0))
      throw new Win32Exception(Marshal.GetLastWin32Error());
  }
  [DllImport("kernel32.dll", SetLastError = true, CharSet = CharSet.Unicode)]
  static extern bool CreateDirectory(string path, IntPtr security);
  // Fails (ERROR_ALREADY_EXISTS) where anything stands at the name: no existing folder is taken.
  public static void MakeFolder(string path) {
    if (!CreateDirectory(path, IntPtr.Zero))
      throw new Win32Exception(Marshal.GetLastWin32Error());
  }
}
"@

function Get-FileIdentity([string]$Path) {
  try { return [OmbrevaleFileIdentity]::Of($Path) } catch { return $null }
}

# Whether the process runs as this account: another account's programs are never waited for or
# ended here, however the update was started (an elevated updater sees every account's paths).
# A process whose owner cannot be read is another account's.
function Test-OwnProcess($Process) {
  try {
    $me = [System.Security.Principal.WindowsIdentity]::GetCurrent().User.Value
    $cim = Get-CimInstance Win32_Process -Filter ('ProcessId=' + $Process.Id)
    $owner = Invoke-CimMethod -InputObject $cim -MethodName GetOwnerSid
    return ($owner.ReturnValue -eq 0) -and ($owner.Sid -eq $me)
  } catch { return $false }
}

# The launcher's own engine: a process of this account that runs from the data root's runtime
# folder and talks to the launcher through its bridge folder, bridge-<its process id> (another
# launcher open on the same data folder keeps its engine, and the update does not wait for it),
# or, in older installs, one that runs from the install folder's resources folder (which other
# accounts may run too).
function Test-EngineRunning {
  $runtimeDir = (Join-Path $StateDirectory 'runtime') + [System.IO.Path]::DirectorySeparatorChar
  $bundled = Join-Path (Join-Path $Destination 'resources') $EngineFile
  $bridge = 'bridge-' + $LauncherId + '("|\s|$)'
  foreach ($process in @(Get-Process -ErrorAction SilentlyContinue)) {
    $path = $null
    try { $path = $process.Path } catch { $path = $null }
    if (-not $path) { continue }
    if ($path -ieq $bundled) {
      if (Test-OwnProcess $process) { return $true }
      continue
    }
    if ($path.StartsWith($runtimeDir, [System.StringComparison]::OrdinalIgnoreCase) -and
        ([System.IO.Path]::GetFileName($path) -ieq $EngineFile) -and (Test-OwnProcess $process)) {
      $commandLine = $null
      try {
        $commandLine = (Get-CimInstance Win32_Process -Filter ('ProcessId=' + $process.Id)).CommandLine
      } catch { $commandLine = $null }
      # A command line that cannot be read counts as the launcher's own: the update waits.
      if (-not $commandLine -or $commandLine -match $bridge) { return $true }
    }
  }
  return $false
}

# Takes the update turn of each folder, waiting while the ended launcher's hold lets go. A lock
# file that cannot be made does not stop the update.
function Lock-UpdateTurn {
  foreach ($folder in ($StateDirectory, $Destination | Sort-Object -Unique)) {
    $path = Join-Path $folder $LockFile
    $deadline = (Get-Date).AddSeconds(10)
    while ($true) {
      try {
        $locks.Add([System.IO.File]::Open($path, 'OpenOrCreate', 'ReadWrite', 'None'))
        break
      } catch [System.IO.IOException] {
        if ((Get-Date) -ge $deadline) {
          $script:turnTakenElsewhere = $true
          throw 'Another update is running. Update cancelled.'
        }
        Start-Sleep -Milliseconds 100
      } catch {
        break
      }
    }
  }
}

function Unlock-UpdateTurn {
  foreach ($lock in $locks) { $lock.Dispose() }
  $locks.Clear()
}

# Makes this run's folder in the install folder, afresh: an entry already at the name (another
# account's file, link or junction) makes the attempt fail, and another name is tried.
function New-WorkFolder {
  if ($script:work) { return }
  for ($attempt = 0; $attempt -lt 5; $attempt++) {
    $name = $WorkPrefix + [System.IO.Path]::GetRandomFileName().Replace('.', '')
    try {
      $script:work = (New-Item -ItemType Directory -Path (Join-Path $Destination $name) -ErrorAction Stop).FullName
      return
    } catch {
      if ($attempt -eq 4) { throw }
    }
  }
}

# The new launcher's copy in this run's folder, under the launcher's own file name, started from
# there while it is on trial.
function Get-TrialFile {
  return Join-Path $work ([System.IO.Path]::GetFileName($launcherPath))
}

# Copies the staged launcher into this run's folder, ready to be started and then renamed into
# place.
function Copy-IntoWork {
  New-WorkFolder
  Copy-Item -LiteralPath (Join-Path $stageDir $StagedFile) -Destination (Get-TrialFile) -Force
  $script:newFile = Get-FileIdentity (Get-TrialFile)
}

# The new launcher, which has shown its page, takes the launcher's name: one rename inside the
# install folder, which replaces the entry there and cannot leave the name empty. The file it
# replaces stays in the backup folder.
function Set-LauncherName {
  # Only the very file copied here, which was started and confirmed, is put at the name.
  if ((Get-FileIdentity (Get-TrialFile)) -ne $newFile) {
    throw 'The new launcher was replaced on its way. The previous launcher was put back.'
  }
  [OmbrevaleFileIdentity]::Rename((Get-TrialFile), $launcherPath)
}

# The folders that earlier runs of this updater made in the install folder and could not remove
# (one that was ended): only folders of this account under the prefix, each a folder itself.
function Remove-EarlierWork {
  $me = [System.Security.Principal.WindowsIdentity]::GetCurrent().User
  foreach ($dir in @(Get-ChildItem -LiteralPath $Destination -Directory -Force -Filter ($WorkPrefix + '*') -ErrorAction SilentlyContinue)) {
    if ($dir.Attributes -band [System.IO.FileAttributes]::ReparsePoint) { continue }
    try {
      $owner = (Get-Acl -LiteralPath $dir.FullName).GetOwner([System.Security.Principal.SecurityIdentifier])
      if ($owner -ne $me) { continue }
      [System.IO.Directory]::Delete($dir.FullName, $true)
    } catch { }
  }
}

# The processes of this account that run the failed launcher's file, told by the file itself
# (its identity on the volume): the one started here and any copy the player opened meanwhile,
# under whatever name.
function Get-FailedBuildProcesses {
  if (-not $newFile) { return @() }
  $found = @()
  foreach ($process in @(Get-Process -ErrorAction SilentlyContinue)) {
    $path = $null
    try { $path = $process.Path } catch { $path = $null }
    if (-not $path) { continue }
    if (((Get-FileIdentity $path) -eq $newFile) -and (Test-OwnProcess $process)) { $found += $process }
  }
  return $found
}

# Ends every process of the failed launcher: asked to close first, then killed. Windows keeps a
# running program's file in place, so this comes before the old file is put back.
function Stop-FailedBuild {
  $processes = @(Get-FailedBuildProcesses)
  if ($processes.Count -eq 0) { return }
  foreach ($process in $processes) { try { $null = $process.CloseMainWindow() } catch { } }
  $deadline = (Get-Date).AddSeconds($EndWaitSeconds)
  foreach ($process in $processes) {
    $left = [int][Math]::Max(0, ($deadline - (Get-Date)).TotalMilliseconds)
    try {
      if (-not $process.WaitForExit($left)) { Stop-Process -Id $process.Id -Force -ErrorAction SilentlyContinue }
    } catch { }
  }
  # Gone before the old launcher starts; only a process that cannot be ended at all is given up
  # on.
  foreach ($process in $processes) { try { $process.WaitForExit($KillWaitSeconds * 1000) | Out-Null } catch { } }
}

# This account, and the accounts that may own or write what is this account's alone: the system
# and the administrators (who can take anything anyway; an elevated run makes its entries theirs),
# and the stand-ins for an entry's owner.
$ownAccount = [System.Security.Principal.WindowsIdentity]::GetCurrent().User
$trustedOwners = @($ownAccount.Value, 'S-1-5-18', 'S-1-5-32-544')
$trustedWriters = $trustedOwners + @('S-1-3-0', 'S-1-3-4')
# The rights that write, remove or take an entry, the generic ones included.
$writeRights = [int64]0x500D0156

# The system's error number of a failed call, however PowerShell wrapped it; nothing for other
# failures.
function Get-SystemErrorNumber($ErrorRecord) {
  for ($e = $ErrorRecord.Exception; $e; $e = $e.InnerException) {
    if ($e -is [System.ComponentModel.Win32Exception]) { return $e.NativeErrorCode }
  }
  return $null
}

# Whether an entry is this account's own: owned by this account (or the system or the
# administrators), and no other account allowed to write it. Anything that cannot be read counts
# as not.
function Test-OwnEntry($Item) {
  try {
    $acl = $Item.GetAccessControl()
    if ($trustedOwners -notcontains $acl.GetOwner([System.Security.Principal.SecurityIdentifier]).Value) { return $false }
    foreach ($rule in $acl.GetAccessRules($true, $true, [System.Security.Principal.SecurityIdentifier])) {
      if ($rule.AccessControlType -ne 'Allow') { continue }
      if ((([int64]$rule.FileSystemRights) -band $writeRights) -eq 0) { continue }
      if ($trustedWriters -notcontains $rule.IdentityReference.Value) { return $false }
    }
    return $true
  } catch { return $false }
}

# Whether a folder is this account's own throughout: the folder and everything in it this
# account's own, and no link or junction anywhere inside (this updater makes none). Walked by
# hand, so that no link is ever followed.
function Test-OwnThroughout([string]$Path) {
  try {
    $top = Get-Item -LiteralPath $Path -Force
    if (-not $top.PSIsContainer -or ($top.Attributes -band [System.IO.FileAttributes]::ReparsePoint)) { return $false }
    $folders = New-Object System.Collections.Generic.Stack[System.IO.DirectoryInfo]
    $folders.Push([System.IO.DirectoryInfo]$top)
    if (-not (Test-OwnEntry $top)) { return $false }
    while ($folders.Count -gt 0) {
      foreach ($entry in $folders.Pop().GetFileSystemInfos()) {
        if ($entry.Attributes -band [System.IO.FileAttributes]::ReparsePoint) { return $false }
        if (-not (Test-OwnEntry $entry)) { return $false }
        if ($entry -is [System.IO.DirectoryInfo]) { $folders.Push($entry) }
      }
    }
    return $true
  } catch { return $false }
}

# The staging and backup folders of earlier updates: only folders named as this script names
# them, and only those that are this account's own throughout (a link or junction at such a
# name, or a folder another account made or can write, is left alone, and nothing is removed
# through it).
function Remove-EarlierSets {
  foreach ($dir in @(Get-ChildItem -LiteralPath $StateDirectory -Directory -Force -ErrorAction SilentlyContinue)) {
    if ($dir.Name -cnotmatch '^(update-stage|before-update)-[0-9]{8}-[0-9]{6}$') { continue }
    if (-not (Test-OwnThroughout $dir.FullName)) { continue }
    try { [System.IO.Directory]::Delete($dir.FullName, $true) } catch { }
  }
}

# Sets whatever stands at a path of the state folder aside as it is, with what it holds, under
# the first free name <path>.set-aside-<n>: one move that never replaces an entry, so nothing of
# it is opened, followed or removed.
function Set-Aside([string]$Path) {
  $n = [DateTime]::UtcNow.Ticks
  for ($tries = 0; $tries -lt 100; $tries++) {
    $aside = $Path + '.set-aside-' + ($n + $tries)
    try {
      [OmbrevaleFileIdentity]::RenameWithoutReplacing($Path, $aside)
      return
    } catch {
      # 80 and 183: the name is taken; another is tried.
      if (@(80, 183) -notcontains (Get-SystemErrorNumber $_)) { throw }
    }
  }
  throw ($Path + ' cannot be set aside.')
}

# Makes a folder of the state folder afresh, for this account alone: no existing folder is taken,
# and whatever stands at the name is set aside first.
function New-FreshFolder([string]$Path) {
  try {
    [OmbrevaleFileIdentity]::MakeFolder($Path)
  } catch {
    # 183: something stands at the name.
    if ((Get-SystemErrorNumber $_) -ne 183) { throw }
    Set-Aside $Path
    [OmbrevaleFileIdentity]::MakeFolder($Path)
  }
  $own = New-Object System.Security.AccessControl.DirectorySecurity
  $own.SetAccessRuleProtection($true, $false)
  $own.AddAccessRule((New-Object System.Security.AccessControl.FileSystemAccessRule($ownAccount,
    'FullControl', 'ContainerInherit,ObjectInherit', 'None', 'Allow')))
  [System.IO.Directory]::SetAccessControl($Path, $own)
}

# Puts the outcome in place whole: written into a file made afresh (never an existing entry),
# then moved onto update-result.txt, which replaces whatever entry stands there (a link is
# replaced, never written through; a folder there is not replaced and the write fails). The
# bytes are those Set-Content wrote: "OK" in ASCII, a failure in UTF-8 with its mark, each with
# a line end.
function Set-Result([string]$Text, [System.Text.Encoding]$Encoding) {
  $made = $resultFile + '.' + [System.IO.Path]::GetRandomFileName()
  [byte[]]$bytes = $Encoding.GetPreamble() + $Encoding.GetBytes($Text + "`r`n")
  $stream = New-Object System.IO.FileStream($made, 'CreateNew', 'Write', 'None')
  try { $stream.Write($bytes, 0, $bytes.Length) } finally { $stream.Dispose() }
  try {
    [OmbrevaleFileIdentity]::Rename($made, $resultFile)
  } catch {
    Remove-Item -LiteralPath $made -Force -ErrorAction SilentlyContinue
    throw
  }
}

# The first line of a file the new launcher wrote in the state folder; empty when there is no
# plain file there.
function Read-Said([string]$Path) {
  $item = Get-Item -LiteralPath $Path -Force -ErrorAction SilentlyContinue
  if (-not $item -or $item.PSIsContainer -or ($item.Attributes -band [System.IO.FileAttributes]::ReparsePoint)) { return '' }
  try { return [string](Get-Content -LiteralPath $Path -TotalCount 1 -ErrorAction Stop) } catch { return '' }
}

# Ends the started launcher: asked to close first, then killed with what it started.
function Stop-StartedLauncher {
  try { $null = $started.CloseMainWindow() } catch { }
  if (-not $started.WaitForExit($EndWaitSeconds * 1000)) {
    & taskkill.exe /PID $started.Id /T /F | Out-Null
    $started.WaitForExit()
  }
}

# How Windows ends a program from outside: a console's Ctrl+C or its closing
# (STATUS_CONTROL_C_EXIT, 0xC000013A), the system at a logoff or a shutdown (0x40010004), a
# process manager or taskkill (1). A crash ends with its exception's status (0xC0000005,
# 0xC0000409, 0xC000001D, 0x80000003, 0xC0000094 ...) and counts as a failed build, as any other
# failing exit of the launcher's own does. As the exit code PowerShell reads (a signed number).
$outsideEnds = @(1, 1073807364, -1073741510)

# The new launcher is kept once it has written its own process id to the confirmation file it
# was given, which it does when its window shows the page. While it comes up it says so in the
# progress file, a line that begins with its process id and changes as it goes on: one that has
# said so waits for its page as long as it keeps saying it, up to $PageWaitSeconds in all. One
# that ends first, with any status, says nothing within $ConfirmWaitSeconds of its start, or
# then falls silent as long, is not kept. One whose window the player closed says so last
# ("<pid> closed <n>") and ends; given $ConfirmWaitSeconds to, it is ended after that.
# $endedBy tells how it went: 'closed' (the player's wish, and no crash), 'outside' (ended from
# outside), 'failed' (a crash or a failing exit of its own) or 'silent'. A failed or silent build
# is held back at once; a closed or outside end is tried once more at the next start, and held
# when that try ends either way (the launcher reads the outcome: a release whose page never shows
# is held after two tries, whatever the player does).
function Wait-Confirmation {
  $since = Get-Date
  $lastSign = $since
  $lastSaid = ''
  $spoke = $false
  while ($true) {
    $line = Read-Said $confirmFile
    if ($line -and ($line -split ' ')[0] -eq [string]$started.Id) { return }
    $exited = $started.HasExited
    # Read after the look at the process: the last word of one that has ended is read too.
    $said = Read-Said $progressFile
    if ($said -and ($said -split ' ')[0] -eq [string]$started.Id -and $said -ne $lastSaid) {
      $lastSaid = $said
      $lastSign = Get-Date
      $spoke = $true
      if (($said -split ' ')[1] -eq 'closed') { $script:closed = $true }
    }
    if ($exited) {
      $code = $started.ExitCode
      $outside = $outsideEnds -contains $code
      if ($closed -and ($code -eq 0 -or $outside)) {
        $script:endedBy = 'closed'
        throw "The new launcher's window was closed before it showed its page. The previous launcher was put back."
      }
      if ($outside) {
        $script:endedBy = 'outside'
        throw ('The new launcher was ended from outside before it showed its page (exit status ' +
          $code + '). The previous launcher was put back.')
      }
      $script:endedBy = 'failed'
      throw ('The new launcher ended before it showed its page (exit status ' + $code +
        '). The previous launcher was put back.')
    }
    if ((Get-Date) -ge $lastSign.AddSeconds($ConfirmWaitSeconds)) {
      Stop-StartedLauncher
      if ($closed) {
        # Closed by the player, and slow to end: that was the player's wish all the same.
        $script:endedBy = 'closed'
        throw "The new launcher's window was closed before it showed its page. The previous launcher was put back."
      }
      $script:endedBy = 'silent'
      if ($spoke) {
        throw ('The new launcher said nothing for ' + $ConfirmWaitSeconds +
          ' seconds before it showed its page. The previous launcher was put back.')
      }
      throw ('The new launcher did not show its page within ' + $ConfirmWaitSeconds +
        ' seconds. The previous launcher was put back.')
    }
    if ($spoke -and -not $closed -and (Get-Date) -ge $since.AddSeconds($PageWaitSeconds)) {
      Stop-StartedLauncher
      $script:endedBy = 'silent'
      throw ('The new launcher did not show its page within ' + $PageWaitSeconds +
        ' seconds. The previous launcher was put back.')
    }
    Start-Sleep -Milliseconds 100
  }
}

# What an attempt leaves besides the backup, once it is over either way: this run's folder in
# the install folder, and the staged copy and the archive where it ended before their time.
function Remove-SpareCopies {
  if ($work) { Remove-Item -LiteralPath $work -Recurse -Force -ErrorAction SilentlyContinue }
  if ($stageMade) { Remove-Item -LiteralPath $stageDir -Recurse -Force -ErrorAction SilentlyContinue }
  Remove-Item -LiteralPath $Archive -Force -ErrorAction SilentlyContinue
  Remove-Item -LiteralPath $progressFile -Force -ErrorAction SilentlyContinue
}

try {
  # (Not $launcher: PowerShell's names ignore case, and that one is the -Launcher parameter.)
  $handingOver = Get-Process -Id $LauncherId -ErrorAction SilentlyContinue
  # Only a process of this account at that id is the launcher: another account's that took the
  # id is not waited for.
  if ($handingOver -and (Test-OwnProcess $handingOver)) {
    if (-not $handingOver.WaitForExit($LauncherWaitSeconds * 1000)) {
      $launcherStillRunning = $true
      throw 'The launcher did not exit. Update cancelled.'
    }
  }
  Lock-UpdateTurn

  $deadline = (Get-Date).AddSeconds($EngineWaitSeconds)
  $engineFound = Test-EngineRunning
  while ($engineFound -and (Get-Date) -lt $deadline) {
    Start-Sleep -Milliseconds 300
    $engineFound = Test-EngineRunning
  }
  if ($engineFound) {
    throw 'The game service is still running. Update cancelled.'
  }

  # An update whose outcome could not be recorded does not begin.
  Set-Result '' ([System.Text.Encoding]::ASCII)
  Remove-Item -LiteralPath $resultFile -Force

  # Only the archive the launcher wrote here, a file of this account's own, is unpacked.
  $archiveItem = Get-Item -LiteralPath $Archive -Force -ErrorAction SilentlyContinue
  if (-not $archiveItem -or $archiveItem.PSIsContainer -or
      ($archiveItem.Attributes -band [System.IO.FileAttributes]::ReparsePoint) -or
      -not (Test-OwnEntry $archiveItem)) {
    throw "The update archive is not the launcher's own. Update cancelled."
  }

  Remove-EarlierSets
  New-FreshFolder $stageDir
  $stageMade = $true
  Expand-Archive -LiteralPath $Archive -DestinationPath $stageDir -Force

  $staged = Get-Item -LiteralPath (Join-Path $stageDir $StagedFile) -Force -ErrorAction SilentlyContinue
  if (-not $staged -or $staged.PSIsContainer -or ($staged.Attributes -band [System.IO.FileAttributes]::ReparsePoint)) {
    throw ('Missing update file ' + $StagedFile)
  }

  New-FreshFolder $backupDir
  $backupMade = $true
  # Only the launcher's own file is backed up: a link at its name is not read. The copy goes
  # into the folder just made, which holds nothing else.
  $current = Get-Item -LiteralPath $launcherPath -Force -ErrorAction SilentlyContinue
  if ($current -and -not $current.PSIsContainer -and -not ($current.Attributes -band [System.IO.FileAttributes]::ReparsePoint)) {
    Copy-Item -LiteralPath $launcherPath -Destination (Join-Path $backupDir $StagedFile) -Force
  }
  Remove-EarlierWork
  Copy-IntoWork
  Remove-Item -LiteralPath $stageDir -Recurse -Force -ErrorAction SilentlyContinue
  $stageMade = $false
  Remove-Item -LiteralPath $Archive -Force -ErrorAction SilentlyContinue

  Remove-Item -LiteralPath $confirmFile -Force -ErrorAction SilentlyContinue
  Remove-Item -LiteralPath $progressFile -Force -ErrorAction SilentlyContinue
  # A program Windows cannot run fails to start here; one that ends or never shows its page is
  # found by the wait.
  # Only the launcher started here confirms, in the file it is given, and says in the other
  # that it is on its way; told the path it will live at, it behaves as the launcher there.
  $env:OV_UPDATE_CONFIRMATION_FILE = $confirmFile
  $env:OV_UPDATE_PROGRESS_FILE = $progressFile
  $env:OV_UPDATE_LAUNCHER_PATH = $launcherPath
  try {
    $started = Start-Process -FilePath (Get-TrialFile) -WorkingDirectory $Destination -PassThru
  } finally {
    Remove-Item Env:OV_UPDATE_CONFIRMATION_FILE -ErrorAction SilentlyContinue
    Remove-Item Env:OV_UPDATE_PROGRESS_FILE -ErrorAction SilentlyContinue
    Remove-Item Env:OV_UPDATE_LAUNCHER_PATH -ErrorAction SilentlyContinue
  }
  $null = $started.Handle  # keeps the exit code readable once it has ended
  Wait-Confirmation
  Set-LauncherName
  $newLauncherKept = $true
  Set-Result 'OK' ([System.Text.Encoding]::ASCII)
  # Kept: this run's folder goes; the backup stays.
  Remove-SpareCopies
} catch {
  $message = $_.Exception.Message
  # Another launcher's update has the turn (it took it as this launcher ended): the archive and
  # the launcher it starts are its own.
  if ($turnTakenElsewhere) { exit 1 }
  # The new launcher showed its page: it stays, and reads the missing outcome itself.
  if ($newLauncherKept) {
    Remove-SpareCopies
    exit 1
  }
  if ($started -and -not $started.HasExited) { Stop-StartedLauncher }
  # Nothing of the failed launcher runs on: not the one started here, nor a copy the player
  # opened while it was on trial. The launcher at its name was never replaced.
  Stop-FailedBuild
  # A failed attempt leaves neither its copies behind to fill the disk, nor a backup of the
  # launcher that stayed in place.
  Remove-SpareCopies
  if ($backupMade) { Remove-Item -LiteralPath $backupDir -Recurse -Force -ErrorAction SilentlyContinue }
  $recorded = $true
  try { Set-Result $message (New-Object System.Text.UTF8Encoding($true)) } catch { $recorded = $false }
  # The outcome is final: other launchers may read it from here on.
  Unlock-UpdateTurn
  # Two launchers must not run at once.
  if ($launcherStillRunning) { exit 1 }
  # The player closed the new launcher's window, or something ended it from outside (a logoff,
  # a kill): the old launcher is not opened against that. It is at its name, and opens as the
  # player next starts it.
  if ($closed -or $endedBy -eq 'outside') {
    if (-not $recorded) { exit 1 }
    exit 0
  }
  # The old launcher comes back even when its outcome could not be recorded (the launcher then
  # reads it as missing).
  Start-Process -FilePath $launcherPath -WorkingDirectory $Destination
  if (-not $recorded) { exit 1 }
}
