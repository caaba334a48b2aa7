// Every block type id with its prefix; the initialise functions of the types
// that are built. Ids are ascending, as the type families are numbered.
#include "Logics/LogicTypes.h"

#include "Logics/Blocks/Alarm/AlarmBlocks.h"
#include "Logics/Blocks/Arithmetic/ArithmeticBlocks.h"
#include "Logics/Blocks/Communication/CommunicationBlocks.h"
#include "Logics/Blocks/Conversion/ConversionBlocks.h"
#include "Logics/Blocks/Energy/EnergyBlocks.h"
#include "Logics/Blocks/Filter/FilterBlocks.h"
#include "Logics/Blocks/Gates/GateBlocks.h"
#include "Logics/Blocks/Global/GlobalBlocks.h"
#include "Logics/Blocks/Regulator/RegulatorBlocks.h"
#include "Logics/Blocks/Hardware/HardwareBlocks.h"
#include "Logics/Blocks/Scheduling/SchedulingBlocks.h"
#include "Logics/Blocks/Sequencing/SequencingBlocks.h"
#include "Logics/Blocks/Timing/TimingBlocks.h"
#include "Logics/Blocks/Wasm/WasmBlocks.h"

constexpr LogicBlockType g_LogicBlockTypes[LOGIC_BLOCK_TYPE_COUNT] = {
    {0, "Logics_InlinePage_", Logics_InlinePage_Initialize},
    {2, "Logics_BooleanInput_", Logics_BooleanInput_Initialize},
    {3, "Logics_BooleanOutput_", Logics_BooleanOutput_Initialize},
    {4, "Logics_DecimalInput_", Logics_DecimalInput_Initialize},
    {5, "Logics_DecimalOutput_", Logics_DecimalOutput_Initialize},
    {6, "Logics_StringInput_", Logics_StringInput_Initialize},
    {7, "Logics_StringOutput_", Logics_StringOutput_Initialize},
    {101, "Logics_DigitalInput_", Logics_DigitalInput_Initialize},
    {102, "Logics_AnalogInput_", Logics_AnalogInput_Initialize},
    {103, "Logics_DigitalOutput_", Logics_DigitalOutput_Initialize},
    {104, "Logics_AnalogOutput_", Logics_AnalogOutput_Initialize},
    {105, "Logics_RGB_", Logics_RGB_Initialize},
    {106, "Logics_InternalDigtalOutput_", Logics_InternalDigtalOutput_Initialize},
    {201, "Logics_AND_", Logics_AND_Initialize},
    {202, "Logics_OR_", Logics_OR_Initialize},
    {203, "Logics_XOR_", Logics_XOR_Initialize},
    {204, "Logics_NOT_", Logics_NOT_Initialize},
    {301, "Logics_ToggleSwitch_", Logics_ToggleSwitch_Initialize},
    {302, "Logics_DecimalSelector_", Logics_DecimalSelector_Initialize},
    {303, "Logics_StringSelector_", Logics_StringSelector_Initialize},
    {304, "Logics_Inverter_", Logics_Inverter_Initialize},
    {305, "Logics_BinaryAlarm_", Logics_BinaryAlarm_Initialize},
    {306, "Logics_BinarySequencer_", Logics_BinarySequencer_Initialize},
    {307, "Logics_Dimmer_", Logics_Dimmer_Initialize},
    {308, "Logics_OnOff_", Logics_OnOff_Initialize},
    {309, "Logics_16Bitstate_", Logics_16Bitstate_Initialize},
    {310, "Logics_Sequencer_", Logics_Sequencer_Initialize},
    {311, "Logics_Hand0Auto_", Logics_Hand0Auto_Initialize},
    {501, "Logics_SecondsToString_", Logics_SecondsToString_Initialize},
    {502, "Logics_Alarm_", Logics_Alarm_Initialize},
    {503, "Logics_Converter_", Logics_Converter_Initialize},
    {504, "Logics_TimeToString_", Logics_TimeToString_Initialize},
    {505, "Logics_Memory_", Logics_Memory_Initialize},
    {506, "Logics_StringConcat_", Logics_StringConcat_Initialize},
    {601, "Logics_Timer_", Logics_Timer_Initialize},
    {602, "Logics_Pulser_", Logics_Pulser_Initialize},
    {603, "Logics_SystemTime_", Logics_SystemTime_Initialize},
    {604, "Logics_SystemMonotonic_", Logics_SystemMonotonic_Initialize},
    {606, "Logics_PWM_", Logics_PWM_Initialize},
    {607, "Logics_IncreaseDecrease_", Logics_IncreaseDecrease_Initialize},
    {608, "Logics_VantorBokning_", Logics_VantorBokning_Initialize},
    {609, "Logics_Solar_", Logics_Solar_Initialize},
    {610, "Logics_MultiStage_", Logics_MultiStage_Initialize},
    {611, "Logics_TimeCounter_", Logics_TimeCounter_Initialize},
    {612, "Logics_TimeSinceBoot_", Logics_TimeSinceBoot_Initialize},
    {613, "Logics_TimeSinceStart_", Logics_TimeSinceStart_Initialize},
    {614, "Logics_MinOnMinOff_", Logics_MinOnMinOff_Initialize},
    {616, "Logics_PredictiveOptimumStart_", Logics_PredictiveOptimumStart_Initialize},
    {701, "Logics_Math_", Logics_Math_Initialize},
    {702, "Logics_If_", Logics_If_Initialize},
    {703, "Logics_Span_", Logics_Span_Initialize},
    {704, "Logics_Min_", Logics_Min_Initialize},
    {705, "Logics_Max_", Logics_Max_Initialize},
    {706, "Logics_PulseCounter_", Logics_PulseCounter_Initialize},
    {707, "Logics_Dewpoint_", Logics_Dewpoint_Initialize},
    {708, "Logics_Constant_", Logics_Constant_Initialize},
    {709, "Logics_Damper_", Logics_Damper_Initialize},
    {710, "Logics_AnalogScaler_", Logics_AnalogScaler_Initialize},
    {711, "Logics_Average_", Logics_Average_Initialize},
    {712, "Logics_InstantaneousCounter_", Logics_InstantaneousCounter_Initialize},
    {713, "Logics_SineWave_", Logics_SineWave_Initialize},
    {714, "Logics_AnalogFilter_", Logics_AnalogFilter_Initialize},
    {801, "Logics_AdvancedSchedule_", Logics_AdvancedSchedule_Initialize},
    {802, "Logics_BOSSchedule_", Logics_BOSSchedule_Initialize},
    {1001, "Logics_Thermostat_", Logics_Thermostat_Initialize},
    {1003, "Logics_PIDRegulator_", Logics_PIDRegulator_Initialize},
    {1101, "Logics_SerialCarrier_", Logics_SerialCarrier_Initialize},
    {1102, "Logics_TCPCarrier_", Logics_TCPCarrier_Initialize},
    {1112, "Logics_wComDataLink_", Logics_wComDataLink_Initialize},
    {1114, "Logics_UDPDataLink_", Logics_UDPDataLink_Initialize},
    {1121, "Logics_wComNetwork_", Logics_wComNetwork_Initialize},
    {1303, "Logics_AnalogAlarm_", Logics_AnalogAlarm_Initialize},
    {1304, "Logics_MoldRisk_", Logics_MoldRisk_Initialize},
    {1401, "Logics_Spotprice_", Logics_Spotprice_Initialize},
    {1402, "Logics_SpotpriceDisplacement_", Logics_SpotpriceDisplacement_Initialize},
    {1403, "Logics_SpotpriceSelector_", Logics_SpotpriceSelector_Initialize},
    {1601, "Logics_Weather_", Logics_Weather_Initialize},
    {1701, "Logics_WasmMcu_", Logics_WasmMcu_Initialize},
};

const LogicBlockType* LogicBlockType_Find(uint32_t id) {
  for (const LogicBlockType& type : g_LogicBlockTypes) {
    if (type.id == id) return &type;
  }
  return nullptr;
}
